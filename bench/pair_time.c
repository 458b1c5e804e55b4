/* Paired whole-process timing: runs command A and command B alternately
 * (A first in even pairs, B first in odd ones), each with its output thrown
 * away, and reports the median of the per-pair time ratios A/B together with
 * each command's median time and peak resident memory. Absolute times drift
 * too much on shared machines to mean anything; a ratio of neighbours does.
 *
 *   pair_time [-o <file>] [-p <command>] <pairs> <A...> -- <B...>
 *
 * With -o, each run writes its standard output to <file> (made afresh for
 * every run) instead of throwing it away. With -p, `/bin/sh -c <command>`
 * runs before every run of A and of B, outside the time measured: it puts
 * back what a run changes, so that every run starts from the same state.
 * Built and run by bench/*.sh. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct sample {
  double ms;
  long rss_kib;
  int status;
};

static int devnull;
static const char* out_path;
static const char* prepare;

/* Runs the -p command, if any, to its end; stops the program when it fails. */
static void run_prepare(void) {
  if (prepare == NULL) return;
  char* argv[] = {"/bin/sh", "-c", (char*)prepare, NULL};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "pair_time: the -p command failed: %s\n", prepare);
    exit(1);
  }
}

static struct sample run(char** argv) {
  struct sample s = {0, 0, -1};
  run_prepare();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  if (out_path != NULL) {
    posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  }
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(1);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  posix_spawn_file_actions_destroy(&fa);
  s.ms = (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
  s.rss_kib = ru.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

static int cmp(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  while (argc > 2 && (strcmp(argv[1], "-o") == 0 || strcmp(argv[1], "-p") == 0)) {
    if (argv[1][1] == 'o') {
      out_path = argv[2];
    } else {
      prepare = argv[2];
    }
    argv += 2;
    argc -= 2;
  }
  int sep = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      sep = i;
      break;
    }
  }
  const int pairs = argc > 1 ? atoi(argv[1]) : 0;
  if (pairs < 1 || sep < 3 || sep + 1 >= argc) {
    fprintf(stderr, "usage: pair_time [-o <file>] [-p <command>] <pairs> <A...> -- <B...>\n");
    return 2;
  }
  argv[sep] = NULL;
  char** a = argv + 2;
  char** b = argv + sep + 1;
  devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  for (int i = 0; i < 3; ++i) { /* warm the page cache */
    run(a);
    run(b);
  }
  double* ratio = malloc(sizeof(double) * (size_t)pairs);
  double* ta = malloc(sizeof(double) * (size_t)pairs);
  double* tb = malloc(sizeof(double) * (size_t)pairs);
  double* ra = malloc(sizeof(double) * (size_t)pairs);
  double* rb = malloc(sizeof(double) * (size_t)pairs);
  int status_a = -1, status_b = -1;
  for (int i = 0; i < pairs; ++i) {
    struct sample sa, sb;
    if (i % 2 == 0) {
      sa = run(a);
      sb = run(b);
    } else {
      sb = run(b);
      sa = run(a);
    }
    ratio[i] = sa.ms / sb.ms;
    ta[i] = sa.ms;
    tb[i] = sb.ms;
    ra[i] = (double)sa.rss_kib;
    rb[i] = (double)sb.rss_kib;
    status_a = sa.status;
    status_b = sb.status;
  }
  const double mr = median(ratio, pairs), ma = median(ta, pairs), mb = median(tb, pairs);
  const double rss_a = median(ra, pairs) / 1024, rss_b = median(rb, pairs) / 1024;
  printf("  time ratio %.2fx (median of %d pairs; %.2f ms vs %.2f ms; exit %d vs %d)\n", mr, pairs,
         ma, mb, status_a, status_b);
  printf("  peak memory %.1f MiB vs %.1f MiB: %+.1f MiB\n", rss_a, rss_b, rss_a - rss_b);
  return 0;
}
