/* What a program pays to be able to send a request over HTTPS as zorvo
 * sends it, before any request: it loads libcurl.so.4 as the program does
 * (dlopen, every symbol bound at once), initialises it and ends. Built and
 * run by bench/publish.sh, where it shows what of `zorvo publish` comes
 * with sending through libcurl at all.
 *
 *   https_floor */
#include <dlfcn.h>
#include <stdio.h>

int main(void) {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "https_floor: %s\n", dlerror());
    return 1;
  }
  /* curl_global_init(CURL_GLOBAL_DEFAULT), without libcurl's headers. */
  int (*global_init)(long) = (int (*)(long))dlsym(lib, "curl_global_init");
  if (global_init == NULL || global_init(3L) != 0) {
    fprintf(stderr, "https_floor: libcurl.so.4 cannot be initialised\n");
    return 1;
  }
  return 0;
}
