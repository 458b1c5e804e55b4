// A test double of the timer store: every operation is handed to a real
// store, and a test derives from it to change the one operation it is about
// (a failing write, an optional set withheld). The optional operation sets
// are offered exactly when the real store offers them. Used by tests only.
#ifndef ZORVO_TIMER_REPOSITORY_TESTING_H_
#define ZORVO_TIMER_REPOSITORY_TESTING_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timer/repository.h"

namespace zorvo::timer::testing {

class ForwardingRepository : public EditableRepository, public TraceableRepository {
 public:
  explicit ForwardingRepository(std::shared_ptr<Repository> real) : real_(std::move(real)) {}

  base::Error Assign(const Id& id, const ticket::Ticket& t) override {
    return real_->Assign(id, t);
  }
  base::Error Comment(const Id& id, std::string_view text) override {
    return real_->Comment(id, text);
  }
  std::pair<timer::Timer, base::Error> Get(const Id& id) override { return real_->Get(id); }
  ticket::Ticket GetAssigned(const Id& id) override { return real_->GetAssigned(id); }
  std::string GetComment(const Id& id) override { return real_->GetComment(id); }
  std::pair<base::Duration, base::Error> GetDuration(const Id& id) override {
    return real_->GetDuration(id);
  }
  timer::State GetState(const Id& id) override { return real_->GetState(id); }
  std::pair<std::vector<Id>, base::Error> ListIds() override { return real_->ListIds(); }
  base::Error Reset(const Id& id) override { return real_->Reset(id); }
  base::Error Toggle(const Id& id) override { return real_->Toggle(id); }
  std::pair<std::int64_t, base::Error> Revision(const Id& id) override {
    return real_->Revision(id);
  }
  std::shared_ptr<void> HoldRead() override { return real_->HoldRead(); }
  base::Error Busy() override { return real_->Busy(); }

  // Called only through AsEditable() / AsTraceable(), which are null when
  // the real store lacks the set.
  base::Error SetDuration(const Id& id, base::Duration d) override {
    return real_->AsEditable()->SetDuration(id, d);
  }
  std::pair<std::vector<Event>, base::Error> GetEvents(const Id& id) override {
    return real_->AsTraceable()->GetEvents(id);
  }
  std::pair<Stretch, base::Error> CurrentStretch(const Id& id) override {
    return real_->AsTraceable()->CurrentStretch(id);
  }
  EditableRepository* AsEditable() override { return real_->AsEditable() ? this : nullptr; }
  TraceableRepository* AsTraceable() override { return real_->AsTraceable() ? this : nullptr; }

 private:
  std::shared_ptr<Repository> real_;
};

}  // namespace zorvo::timer::testing

#endif  // ZORVO_TIMER_REPOSITORY_TESTING_H_
