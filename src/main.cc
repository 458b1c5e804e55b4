// Entry: parse the command line, set the log threshold, load the
// configuration, set up what the chosen command needs and run it. The only
// place that ends the process, but for what the program's contract says ends
// it elsewhere (a configuration or timer store that cannot be opened, and
// `status` with its own exit status).
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "cmd/version.h"
#include "config/config.h"
#include "fs/write_all.h"

namespace {

std::string programName(const char* argv0) {
  std::string_view p = argv0 != nullptr ? argv0 : "zorvo";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p.empty() ? "zorvo" : p);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvo;
  const std::string program = programName(argc > 0 ? argv[0] : nullptr);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto [line, parse_err] = cmd::ParseLine(args);
  if (parse_err) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, parse_err.Text()));
    return cli::kUsageExitStatus;
  }
  if (line.parsed.Help) {
    (void)fs::WriteAll(STDOUT_FILENO,
                       cli::HelpFor(program, cmd::CommandTable(), line.parsed.Command));
    return 0;
  }
  base::log::SetVerbosity(line.parsed.Verbose);

  if (line.parsed.Version) {
    // The report touches no file, and its own failure is not the user's.
    (void)cmd::Version{}.Run();
    return 0;
  }

  // What the command's flags and words say, checked before anything is
  // loaded or opened: a mistake there is a usage error like the parser's.
  if (base::Error err = line.command->Prepare()) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, err.Text()));
    return cli::kUsageExitStatus;
  }

  const cmd::Entry& entry = cmd::Commands()[line.parsed.Command];
  if (base::Error err = cmd::RunCommand(entry, *line.command,
                                        cmd::Context{config::LoadConfig(), line.parsed.Verbose})) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, err.Text()));
    return 1;
  }
  return 0;
}
