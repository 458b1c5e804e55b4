// The timer screen's hand-over to the ticket assignment and creation screens
// and the setup wizard.
#include "view/scene/timer.h"

namespace zorvo::scene {

std::optional<Timer::Step> Timer::updateFromScenes(const tui::Msg&) const { return std::nullopt; }

std::optional<Timer::Step> Timer::openScene(const std::string&) const { return std::nullopt; }

}  // namespace zorvo::scene
