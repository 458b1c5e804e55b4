#include "cmd/tui.h"

#include "base/log.h"
#include "publishing/publication.h"
#include "tui/program.h"
#include "view/app.h"
#include "view/scene/timer.h"

namespace zorvo::cmd {

base::Error Tui::Run(Env& env) {
  scene::Timer screen = scene::NewTimer(env.ctx.Config);
  tui::Program program(tui::Scene(view::App{env.ctx.Config, tui::Scene(screen)}));
  auto [last, err] = program.Run();
  // A publication that ended the program unrecorded says so below the last
  // frame, where it stays in sight.
  if (const auto* app = last.As<view::App>()) {
    if (const auto* timer_screen = app->scene.As<scene::Timer>()) {
      if (timer_screen->unrecorded) {
        base::log::Error(publishing::kNotRecorded,
                         {base::log::Err("error", timer_screen->unrecorded)});
      }
    }
  }
  return err;
}

}  // namespace zorvo::cmd
