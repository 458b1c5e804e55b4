// Scene: a model of the update loop held as an immutable, cheaply copyable
// value handle.
//
// Any copyable type with these three const operations can be held:
//
//   Cmd Init() const;                                // the first command
//   std::pair<Scene, Cmd> Update(const Msg&) const;  // the next scene and a command
//   std::string View() const;                        // the text to draw
//
// Update never changes the model it is called on: it returns the next one
// (a changed copy, or another scene). A scene may keep another Scene, for
// example the one that opened it as its way back, and hand it back whole.
// An empty Scene is "no scene": Init gives no command, Update returns the
// empty scene and no command, View the empty text. Copies share the model,
// which is never changed, so a copy may go to another thread; the model's
// operations themselves are called on the update loop only.
#ifndef ZORVO_TUI_SCENE_H_
#define ZORVO_TUI_SCENE_H_

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "tui/cmd.h"
#include "tui/msg.h"

namespace zorvo::tui {

class Scene;

template <class M>
concept SceneModel = std::copy_constructible<M> && requires(const M& m, const Msg& msg) {
  { m.Init() } -> std::convertible_to<Cmd>;
  { m.Update(msg) } -> std::convertible_to<std::pair<Scene, Cmd>>;
  { m.View() } -> std::convertible_to<std::string>;
};

class Scene {
 public:
  // No scene.
  Scene() = default;

  // A scene holding a copy of `model`.
  template <class M, class D = std::decay_t<M>>
  requires(!std::is_same_v<D, Scene> && SceneModel<D>)
      Scene(M&& model)  // NOLINT(google-explicit-constructor): a model is a scene
      : impl_(std::make_shared<const Holder<D>>(std::forward<M>(model))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  Cmd Init() const { return impl_ ? impl_->Init() : Cmd(); }
  std::pair<Scene, Cmd> Update(const Msg& msg) const {
    if (!impl_) return {Scene(), Cmd()};
    return impl_->Update(msg);
  }
  std::string View() const { return impl_ ? impl_->View() : std::string(); }

  // The held model when it is an M, else nullptr.
  template <class M>
  const M* As() const {
    if (!impl_ || impl_->type != &internal::kTypeTag<M>) return nullptr;
    return &static_cast<const Holder<M>*>(impl_.get())->model;
  }

 private:
  struct Concept {
    explicit Concept(const void* t) : type(t) {}
    virtual ~Concept() = default;
    virtual Cmd Init() const = 0;
    virtual std::pair<Scene, Cmd> Update(const Msg& msg) const = 0;
    virtual std::string View() const = 0;
    const void* type;
  };
  template <class M>
  struct Holder final : Concept {
    template <class A>
    explicit Holder(A&& m) : Concept(&internal::kTypeTag<M>), model(std::forward<A>(m)) {}
    Cmd Init() const override { return model.Init(); }
    std::pair<Scene, Cmd> Update(const Msg& msg) const override { return model.Update(msg); }
    std::string View() const override { return model.View(); }
    M model;
  };

  std::shared_ptr<const Concept> impl_;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_SCENE_H_
