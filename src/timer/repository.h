// The operation sets of a timer store. Identifiers are 16-byte UUIDs; an
// identifier without events reads as the empty timer. Every change appends an
// event; nothing is removed or rewritten. Callers hold a Repository and ask
// at run time for the optional sets.
//
// Not thread-safe: one store is used from one thread at a time.
#ifndef ZORVO_TIMER_REPOSITORY_H_
#define ZORVO_TIMER_REPOSITORY_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "ticket/ticket.h"
#include "timer/timer.h"

namespace zorvo::timer {

using Id = base::Uuid;

class EditableRepository;
class TraceableRepository;

class Repository {
 public:
  virtual ~Repository() = default;

  virtual base::Error Assign(const Id& id, const ticket::Ticket& ticket) = 0;
  virtual base::Error Comment(const Id& id, std::string_view text) = 0;
  // The newest snapshot; the empty timer and no error without events.
  virtual std::pair<timer::Timer, base::Error> Get(const Id& id) = 0;
  virtual ticket::Ticket GetAssigned(const Id& id) = 0;  // empty when unreadable
  virtual std::string GetComment(const Id& id) = 0;      // empty when unreadable
  virtual std::pair<base::Duration, base::Error> GetDuration(const Id& id) = 0;
  virtual timer::State GetState(const Id& id) = 0;  // stopped when unreadable
  // Every timer with events, once each, the most recently created first. On a
  // failure, the identifiers read so far and the error.
  virtual std::pair<std::vector<Id>, base::Error> ListIds() = 0;
  virtual base::Error Reset(const Id& id) = 0;
  virtual base::Error Toggle(const Id& id) = 0;

  // The timer's revision: a number that changes with every change of the
  // timer and never comes back (the row number of its newest row). 0 for a
  // timer without events, and always 0 from a store that keeps no revisions.
  virtual std::pair<std::int64_t, base::Error> Revision(const Id&) { return {0, base::Error()}; }

  // Optional abilities; null when absent.
  virtual EditableRepository* AsEditable() { return nullptr; }
  virtual TraceableRepository* AsTraceable() { return nullptr; }

  // Holds one read of the store while the returned handle lives, so that a
  // series of reads (a screen's redraw) sees one state of the store and pays
  // for finding out what changed only once. Only reads may run while it is
  // held. Null when the store has no use for it.
  virtual std::shared_ptr<void> HoldRead() { return nullptr; }
  // A number that changes whenever another connection, in this process or
  // another, has committed a change to the store since it was last asked,
  // and stays the same while none has: the screen lists the timers anew
  // only then. Always 0 from a store that cannot tell; -1 when it cannot be
  // told now.
  virtual std::int64_t ChangedElsewhere() { return 0; }
  // Whether the reads of the held read could not reach the stored data
  // because another process keeps it locked: the error that says so, and the
  // reads then give the values last read. None otherwise.
  virtual base::Error Busy() { return base::Error(); }
};

class EditableRepository : public virtual Repository {
 public:
  // Sets the recorded time; a running timer's span restarts now.
  virtual base::Error SetDuration(const Id& id, base::Duration d) = 0;
  EditableRepository* AsEditable() override { return this; }
};

// The timer's present stretch of work: the rows after its newest reset.
struct Stretch {
  std::int64_t begin = 0;  // the reset's row number; 0 when never reset
  struct Row {
    std::int64_t id = 0;
    Event event;
  };
  std::vector<Row> rows;  // oldest first
  // The changes among the rows taken back by later ones among them (undo.h):
  // (undone row, undo row) pairs. A reset that was taken back ends no
  // stretch.
  std::vector<std::pair<std::int64_t, std::int64_t>> undone;
};

class TraceableRepository : public virtual Repository {
 public:
  // All events of the timer, oldest first.
  virtual std::pair<std::vector<Event>, base::Error> GetEvents(const Id& id) = 0;
  // The rows of the timer's present stretch of work, with their numbers.
  virtual std::pair<Stretch, base::Error> CurrentStretch(const Id& id) = 0;
  TraceableRepository* AsTraceable() override { return this; }
};

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_REPOSITORY_H_
