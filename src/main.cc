// Entry: parse the command line, set the log threshold, load the
// configuration and run the chosen command.
#include <unistd.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "cli/cli.h"
#include "cmd/context.h"
#include "cmd/export.h"
#include "cmd/publish.h"
#include "cmd/report.h"
#include "cmd/status.h"
#include "cmd/timers.h"
#include "cmd/tui.h"
#include "cmd/version.h"
#include "cmd/worklogs.h"
#include "cmd/worklogs_retry.h"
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

  auto [app, parse_err] = cli::Parse(args);
  if (parse_err) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, parse_err.Text()));
    return cli::kUsageExitStatus;
  }
  if (app.Help) {
    (void)fs::WriteAll(STDOUT_FILENO, cli::HelpFor(program, app.Command));
    return 0;
  }
  base::log::SetVerbosity(app.Verbose);

  if (app.Version) {
    // The report touches no file, and its own failure is not the user's.
    (void)cmd::Version{}.Run();
    return 0;
  }

  // What the command's flags say, checked before anything is loaded or
  // opened: a mistake there is a usage error like the parser's.
  cmd::Status status;
  cmd::Report report;
  cmd::Export exporter;
  cmd::Worklogs worklogs;
  cmd::TimerCommand timers;
  cmd::Publish publish;
  cmd::WorklogsRetry retry;
  base::Error usage_err;
  switch (app.Command) {
    case cli::Command::kStatus:
      std::tie(status, usage_err) = cmd::Status::FromArgs(app);
      break;
    case cli::Command::kReport:
      std::tie(report, usage_err) = cmd::Report::FromArgs(app);
      break;
    case cli::Command::kExport:
      std::tie(exporter, usage_err) = cmd::Export::FromArgs(app);
      break;
    case cli::Command::kWorklogs:
      std::tie(worklogs, usage_err) = cmd::Worklogs::FromArgs(app);
      break;
    case cli::Command::kPublish:
      std::tie(publish, usage_err) = cmd::Publish::FromArgs(app);
      break;
    case cli::Command::kWorklogsRetry:
      std::tie(retry, usage_err) = cmd::WorklogsRetry::FromArgs(app);
      break;
    case cli::Command::kUi:
      break;
    // The timer commands.
    case cli::Command::kList:
    case cli::Command::kStart:
    case cli::Command::kStop:
    case cli::Command::kNew:
    case cli::Command::kComment:
    case cli::Command::kSet:
    case cli::Command::kAssign:
    case cli::Command::kReset:
      std::tie(timers, usage_err) = cmd::TimerCommand::FromArgs(app, base::Now());
      break;
  }
  if (usage_err) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, usage_err.Text()));
    return cli::kUsageExitStatus;
  }

  cmd::Context ctx{config::LoadConfig(), app.Verbose};
  base::Error err;
  switch (app.Command) {
    case cli::Command::kStatus:
      err = status.Run(ctx);
      break;
    case cli::Command::kReport:
      err = report.Run(ctx);
      break;
    case cli::Command::kExport:
      err = exporter.Run(ctx);
      break;
    case cli::Command::kWorklogs:
      err = worklogs.Run(ctx);
      break;
    case cli::Command::kPublish:
      err = publish.Run(ctx);
      break;
    case cli::Command::kWorklogsRetry:
      err = retry.Run(ctx);
      break;
    case cli::Command::kUi:
      err = cmd::Tui{}.Run(ctx);
      break;
    // The timer commands.
    case cli::Command::kList:
    case cli::Command::kStart:
    case cli::Command::kStop:
    case cli::Command::kNew:
    case cli::Command::kComment:
    case cli::Command::kSet:
    case cli::Command::kAssign:
    case cli::Command::kReset:
      err = timers.Run(ctx);
      break;
  }
  if (err) {
    (void)fs::WriteAll(STDERR_FILENO, cli::FormatError(program, err.Text()));
    return 1;
  }
  return 0;
}
