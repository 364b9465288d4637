// The renderer: keeps a tree of instances that mirrors the last rendered view, patches the
// page with the differences, and runs effects afterwards. One file, longer than most, because
// mounting, patching, reconciling and the event delegation below share the instance tree.
//
// Reconciling a list happens in two passes: the first matches new elements to instances (by
// key, else by position) and patches or mounts them, detached; the second, run by whoever owns
// the DOM parent, walks the list backwards and inserts new nodes and the few moved ones before
// their following sibling. Only instances off the longest increasing run of old positions
// move, so a re-order touches as few nodes as possible; focus and the caret are restored when
// the focused node had to move.
//
// Events: one page listener per event type and phase at the root's container (and at each
// portal's container, which sits outside it) serves every element rendered under it; it walks
// the event's path and calls the elements' handlers itself (see deliver()). Mounting and
// unmounting elements costs no page listeners; types that cannot be delegated exactly keep a
// listener on the element (see isDelegated()).
#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/render/root.hpp"

namespace mirelo::ui {

namespace detail {

struct ListenerSlot {
  std::string type;
  bool capture = false;
  bool removed = false;  // a dispatch in flight skips it
  Handler handler;
  dom::ListenerId id = 0;  // the element's own page listener; 0 when delegated
};

// A container holding one page listener per event type and phase for the elements rendered
// into it: the root's container and each portal's.
struct DelegationHost {
  dom::NodeId node = dom::kNoNode;
  struct Registration {
    dom::ListenerId id = 0;
    std::size_t users = 0;
  };
  std::map<std::pair<std::string, bool>, Registration> registrations;  // by type and capture
};

// An element's handlers. Shared with dispatches in flight, so a handler that unmounts elements
// further along the path (or re-renders synchronously) leaves the walk nothing dangling.
struct ElementHandlers {
  DelegationHost* host = nullptr;  // set once the element has a delegated handler
  std::vector<std::shared_ptr<ListenerSlot>> slots;
};

struct Instance {
  Element::Kind kind = Element::Kind::Empty;
  bool isRoot = false;
  bool fresh = false;  // mounted but not yet placed in its DOM parent
  bool moved = false;  // kept, but must move within its DOM parent
  bool dead = false;
  bool dirty = false;
  bool hasKey = false;
  int depth = 0;
  std::uint64_t keptIn = 0;  // the pass in which a memo() kept it as it was (nothing inside to place)
  Instance* parent = nullptr;
  Renderer* renderer = nullptr;
  Element el;
  std::string key;
  dom::NodeId node = dom::kNoNode;  // text, element, or a portal's container
  std::vector<std::unique_ptr<Instance>> children;
  std::shared_ptr<ElementHandlers> handlers;
  std::unique_ptr<DelegationHost> delegation;  // the root and portals
  NodeRef* ref = nullptr;
  // Components
  std::vector<std::unique_ptr<Hook>> hooks;
  std::shared_ptr<Link> link;
  std::vector<Instance*> consumed;  // providers read with useContext
  // Providers
  std::vector<Instance*> subscribers;
};

}  // namespace detail

using detail::Instance;

namespace {
struct RenderFrame {
  Instance* instance = nullptr;
  std::size_t hookIndex = 0;
  std::vector<std::pair<Instance*, detail::EffectBase*>>* effects = nullptr;
};
RenderFrame g_frame;

bool isValueProp(const Prop& p) { return p.kind == Prop::Kind::Property && (p.name == "value" || p.name == "checked"); }
bool sameSlot(const Prop& a, const Prop& b) { return a.kind == b.kind && a.capture == b.capture && a.name == b.name; }
dom::PropValue resetValue(std::string_view name) {
  if (name == "value") return dom::PropValue(std::string());
  if (name == "checked" || name == "disabled" || name == "hidden") return dom::PropValue(false);
  return {};
}

// The event types served by the containers' listeners. All of them bubble, so the container's
// listener sees them after the page listeners of the elements inside (the rich-text editor's
// own), as the elements' listeners did. Every other type keeps a listener on its element:
// - types that do not bubble (focus, blur, mouseenter/leave, pointerenter/leave, scroll, load,
//   error, custom events): the container would only see them in the capture phase, ahead of
//   the target's own listeners, and would have to tell which element they were meant for;
// - wheel and touch: a listener that may cancel them (the canvas's zoom and pan) makes the
//   browser wait for it before scrolling; at the container that would hold up every scroll;
// - anything not listed here.
bool isDelegated(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"click",
                                                "dblclick",
                                                "auxclick",
                                                "contextmenu",
                                                "mousedown",
                                                "mouseup",
                                                "mousemove",
                                                "mouseover",
                                                "mouseout",
                                                "pointerdown",
                                                "pointerup",
                                                "pointermove",
                                                "pointerover",
                                                "pointerout",
                                                "pointercancel",
                                                "keydown",
                                                "keyup",
                                                "keypress",
                                                "input",
                                                "beforeinput",
                                                "change",
                                                "submit",
                                                "focusin",
                                                "focusout",
                                                "dragstart",
                                                "drag",
                                                "dragend",
                                                "dragenter",
                                                "dragover",
                                                "dragleave",
                                                "drop",
                                                "copy",
                                                "cut",
                                                "paste",
                                                "compositionstart",
                                                "compositionupdate",
                                                "compositionend"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// What a delegated handler is given: the page's event, with the element whose handler runs as
// its current target. Stopping propagation stops the page's event too (outer page listeners,
// window and document ones, never see it) and ends the walk.
class DelegatedEvent final : public dom::Event {
 public:
  explicit DelegatedEvent(dom::Event& e) : m_e(e) {}
  void setCurrent(dom::NodeId n) { m_current = n; }
  bool stopped() const { return m_stopped; }

  std::string type() const override { return m_e.type(); }
  dom::NodeId target() const override { return m_e.target(); }
  dom::NodeId currentTarget() const override { return m_current; }
  std::vector<dom::NodeId> path() const override { return m_e.path(); }
  std::string string(std::string_view p) const override { return m_e.string(p); }
  double number(std::string_view p) const override { return m_e.number(p); }
  bool flag(std::string_view p) const override { return m_e.flag(p); }
  void preventDefault() override { m_e.preventDefault(); }
  void stopPropagation() override {
    m_stopped = true;
    m_e.stopPropagation();
  }
  void stopImmediatePropagation() override {
    m_stopped = true;
    m_e.stopImmediatePropagation();
  }
  bool defaultPrevented() const override { return m_e.defaultPrevented(); }
  std::string transferData(std::string_view f) const override { return m_e.transferData(f); }
  void setTransferData(std::string_view f, std::string_view d) override { m_e.setTransferData(f, d); }
  void setDropEffect(std::string_view effect) override { m_e.setDropEffect(effect); }
  std::string detailJson() const override { return m_e.detailJson(); }
  std::string inputTransferData(std::string_view f) const override { return m_e.inputTransferData(f); }
  std::vector<dom::DomRange> targetRanges() const override { return m_e.targetRanges(); }
  std::string clipboardData(std::string_view f) const override { return m_e.clipboardData(f); }
  void setClipboardData(std::string_view f, std::string_view d) override { m_e.setClipboardData(f, d); }

 private:
  dom::Event& m_e;
  dom::NodeId m_current = dom::kNoNode;
  bool m_stopped = false;
};
}  // namespace

class Renderer {
 public:
  Renderer(dom::NodeId container, dom::Env env) : m_env(env), m_dom(*env.dom) {
    m_root = std::make_unique<Instance>();
    m_root->kind = Element::Kind::Tag;
    m_root->isRoot = true;
    m_root->node = container;
    m_root->renderer = this;
    m_root->delegation = std::make_unique<detail::DelegationHost>();
    m_root->delegation->node = container;
  }

  ~Renderer() {
    if (m_frame) m_env.scheduler->cancelAnimationFrame(m_frame);
    for (auto& c : m_root->children) unmount(c.get(), true);
    m_root->children.clear();
    m_graveyard.clear();
    dropHost(*m_root->delegation);
  }

  void render(Element view) {
    ++m_pass;
    m_flushing = true;
    captureFocus();
    Children list;
    list.push_back(std::move(view));
    m_dom.holdWrites();  // released before effects: they see the page as built
    reconcile(m_root.get(), m_root->children, list);
    placeList(m_root->children, m_root->node, dom::kNoNode);
    m_dom.releaseWrites();
    restoreFocus();
    runEffects();
    m_graveyard.clear();
    m_flushing = false;
    if (!m_dirty.empty()) schedule();
  }

  void flush() {
    if (m_flushing) return;
    if (m_frame) {
      m_env.scheduler->cancelAnimationFrame(m_frame);
      m_frame = 0;
    }
    m_flushing = true;
    // Effects may set state again; a bound stops a component that always does.
    for (int round = 0; round < 50 && !m_dirty.empty(); ++round) {
      ++m_pass;
      captureFocus();
      m_dom.holdWrites();
      while (!m_dirty.empty()) {
        auto it = std::min_element(m_dirty.begin(), m_dirty.end(),
                                   [](Instance* a, Instance* b) { return a->depth < b->depth; });
        Instance* inst = *it;
        m_dirty.erase(it);
        if (inst->dead || !inst->dirty) continue;
        renderComponent(inst);
        place(inst, domParentOf(inst), nextDomAfter(inst));
      }
      m_dom.releaseWrites();
      restoreFocus();
      runEffects();
      m_graveyard.clear();
    }
    m_flushing = false;
    if (!m_dirty.empty()) schedule();
  }

  bool pending() const { return !m_dirty.empty(); }
  std::size_t renderCount() const { return m_renderCount; }

  void markDirty(Instance* inst) {
    if (inst->dead || inst->dirty) return;
    inst->dirty = true;
    m_dirty.push_back(inst);
    if (!m_flushing) schedule();
  }

 private:
  void schedule() {
    if (m_frame) return;
    m_frame = m_env.scheduler->requestAnimationFrame([this](double) {
      m_frame = 0;
      flush();
    });
  }

  // ---- focus
  void captureFocus() {
    m_focus = m_dom.activeElement();
    m_focusReleased = false;
    m_selection = m_focus > dom::kBody ? m_dom.selection(m_focus) : std::nullopt;
  }
  void restoreFocus() {
    if (m_focus <= dom::kBody || m_focusReleased) return;
    if (m_dom.activeElement() == m_focus || m_dom.parent(m_focus) == dom::kNoNode) return;
    m_dom.focus(m_focus);
    if (m_selection) m_dom.setSelection(m_focus, m_selection->first, m_selection->second);
  }

  // ---- tree helpers
  static bool sameType(const Instance* inst, const Element& el) {
    const auto* d = el.data();
    Element::Kind kind = el.kind();
    if (inst->kind != kind || inst->isRoot) return false;
    switch (kind) {
      case Element::Kind::Tag: {
        const auto* od = inst->el.data();
        return od->text == d->text && od->ns == d->ns && od->unmanaged == d->unmanaged;
      }
      case Element::Kind::Component: return inst->el.data()->component->type == d->component->type;
      case Element::Kind::Provider: return inst->el.data()->context == d->context;
      case Element::Kind::Portal: return inst->el.data()->portalTarget == d->portalTarget;
      default: return true;
    }
  }

  static bool ownsDom(const Instance* inst) {
    return inst->kind == Element::Kind::Tag || inst->kind == Element::Kind::Portal;
  }

  static dom::NodeId firstDom(const Instance* inst) {
    switch (inst->kind) {
      case Element::Kind::Text:
      case Element::Kind::Tag: return inst->node;
      case Element::Kind::Portal:
      case Element::Kind::Empty: return dom::kNoNode;
      default:
        for (auto& c : inst->children)
          if (dom::NodeId n = firstDom(c.get())) return n;
        return dom::kNoNode;
    }
  }

  static void collect(const Instance* inst, std::vector<dom::NodeId>& out) {
    switch (inst->kind) {
      case Element::Kind::Text:
      case Element::Kind::Tag: out.push_back(inst->node); return;
      case Element::Kind::Portal:
      case Element::Kind::Empty: return;
      default:
        for (auto& c : inst->children) collect(c.get(), out);
    }
  }

  static void clearPlacement(Instance* inst) {
    inst->fresh = inst->moved = false;
    if (ownsDom(inst)) return;
    for (auto& c : inst->children) clearPlacement(c.get());
  }

  static dom::NodeId domParentOf(const Instance* inst) {
    for (const Instance* p = inst->parent; p; p = p->parent)
      if (ownsDom(p)) return p->node;
    return dom::kNoNode;
  }

  static dom::NodeId nextDomAfter(const Instance* inst) {
    for (const Instance* cur = inst; cur->parent; cur = cur->parent) {
      const Instance* p = cur->parent;
      if (ownsDom(p)) return dom::kNoNode;
      auto& sib = p->children;
      auto it = std::find_if(sib.begin(), sib.end(), [&](auto& c) { return c.get() == cur; });
      for (++it; it != sib.end(); ++it)
        if (dom::NodeId n = firstDom(it->get())) return n;
    }
    return dom::kNoNode;
  }

  // ---- placement (second pass)
  void placeList(std::vector<std::unique_ptr<Instance>>& list, dom::NodeId parentDom, dom::NodeId anchor) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      place(it->get(), parentDom, anchor);
      if (dom::NodeId first = firstDom(it->get())) anchor = first;
    }
  }

  void place(Instance* inst, dom::NodeId parentDom, dom::NodeId anchor) {
    if ((inst->fresh || inst->moved) && (inst->kind == Element::Kind::Tag || inst->kind == Element::Kind::Text)) {
      m_dom.insertBefore(parentDom, inst->node, anchor);
      inst->fresh = inst->moved = false;
      return;
    }
    if (inst->fresh || inst->moved) {
      std::vector<dom::NodeId> nodes;
      collect(inst, nodes);
      for (dom::NodeId n : nodes) m_dom.insertBefore(parentDom, n, anchor);
      clearPlacement(inst);
      return;
    }
    if (inst->keptIn == m_pass) return;  // nothing inside was mounted or moved
    if (!ownsDom(inst) && inst->kind != Element::Kind::Text) placeList(inst->children, parentDom, anchor);
  }

  // ---- reconciling (first pass)
  void reconcile(Instance* owner, std::vector<std::unique_ptr<Instance>>& old, const Children& els) {
    std::vector<std::unique_ptr<Instance>> next;
    next.reserve(els.size());
    std::vector<int> from;  // old position of each kept instance, -1 for new ones
    from.reserve(els.size());
    std::unordered_map<std::string_view, std::size_t> byKey;
    bool mapped = false;

    for (std::size_t i = 0; i < els.size(); ++i) {
      const auto* d = els[i].data();
      std::size_t j = old.size();
      if (d && d->hasKey) {
        if (i < old.size() && old[i] && old[i]->hasKey && old[i]->key == d->key) {
          j = i;
        } else {
          if (!mapped) {
            for (std::size_t k = 0; k < old.size(); ++k)
              if (old[k] && old[k]->hasKey) byKey.emplace(old[k]->key, k);
            mapped = true;
          }
          if (auto f = byKey.find(d->key); f != byKey.end()) j = f->second;
        }
      } else if (i < old.size() && old[i] && !old[i]->hasKey) {
        j = i;
      }
      if (j < old.size() && old[j] && sameType(old[j].get(), els[i])) {
        std::unique_ptr<Instance> inst = std::move(old[j]);
        patch(inst.get(), els[i]);
        from.push_back(static_cast<int>(j));
        next.push_back(std::move(inst));
      } else {
        next.push_back(mount(els[i], owner));
        from.push_back(-1);
      }
    }
    for (auto& o : old)
      if (o) unmount(o.get(), true), m_graveyard.push_back(std::move(o));
    markMoves(next, from);
    old = std::move(next);
  }

  // Marks kept instances that are not on the longest increasing run of old positions.
  static void markMoves(std::vector<std::unique_ptr<Instance>>& list, const std::vector<int>& from) {
    int last = -1;
    bool increasing = true;
    for (int f : from) {
      if (f < 0) continue;
      if (f < last) {
        increasing = false;
        break;
      }
      last = f;
    }
    if (increasing) return;
    // Patience sorting over the kept positions.
    std::vector<int> tails;  // index into `from` of the smallest tail of each run length
    std::vector<int> prev(from.size(), -1);
    for (int i = 0; i < static_cast<int>(from.size()); ++i) {
      if (from[i] < 0) continue;
      auto pos = std::lower_bound(tails.begin(), tails.end(), from[i], [&](int idx, int v) { return from[idx] < v; });
      if (pos != tails.begin()) prev[i] = *(pos - 1);
      if (pos == tails.end()) tails.push_back(i);
      else *pos = i;
    }
    std::vector<char> stays(from.size(), 0);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = prev[i]) stays[i] = 1;
    for (std::size_t i = 0; i < from.size(); ++i)
      if (from[i] >= 0 && !stays[i]) list[i]->moved = true;
  }

  std::unique_ptr<Instance> mount(const Element& el, Instance* parent) {
    auto inst = std::make_unique<Instance>();
    inst->kind = el.kind();
    inst->parent = parent;
    inst->renderer = this;
    inst->depth = parent->depth + 1;
    inst->el = el;
    inst->fresh = true;
    if (const auto* d = el.data(); d && d->hasKey) {
      inst->hasKey = true;
      inst->key = d->key;
    }
    const auto* d = el.data();
    switch (inst->kind) {
      case Element::Kind::Empty: break;
      case Element::Kind::Text: inst->node = m_dom.createText(d->text); break;
      case Element::Kind::Tag:
        inst->node = m_dom.createElement(d->text, d->ns);
        applyProps(inst.get(), nullptr, d->props, false);
        if (!d->unmanaged) {
          reconcile(inst.get(), inst->children, d->children);
          placeList(inst->children, inst->node, dom::kNoNode);
        }
        applyProps(inst.get(), nullptr, d->props, true);
        break;
      case Element::Kind::Component:
        inst->link = std::make_shared<detail::Link>();
        inst->link->instance = inst.get();
        renderComponent(inst.get());
        break;
      case Element::Kind::Fragment:
      case Element::Kind::Provider: reconcile(inst.get(), inst->children, d->children); break;
      case Element::Kind::Portal:
        inst->node = m_dom.createElement("div");
        inst->delegation = std::make_unique<detail::DelegationHost>();
        inst->delegation->node = inst->node;
        m_dom.insertBefore(d->portalTarget, inst->node, dom::kNoNode);
        reconcile(inst.get(), inst->children, d->children);
        placeList(inst->children, inst->node, dom::kNoNode);
        break;
    }
    return inst;
  }

  void patch(Instance* inst, const Element& el) {
    Element old = std::move(inst->el);
    inst->el = el;
    const auto* d = el.data();
    const auto* od = old.data();
    switch (inst->kind) {
      case Element::Kind::Empty: break;
      case Element::Kind::Text:
        if (od->text != d->text) m_dom.setText(inst->node, d->text);
        break;
      case Element::Kind::Tag:
        applyProps(inst, &od->props, d->props, false);
        if (!d->unmanaged) {
          reconcile(inst, inst->children, d->children);
          placeList(inst->children, inst->node, dom::kNoNode);
        }
        applyProps(inst, &od->props, d->props, true);
        break;
      case Element::Kind::Component:
        if (d->component->memo && !inst->dirty && d->component->sameProps(*od->component)) {
          inst->el = std::move(old);  // keep the description the render was made from
          inst->keptIn = m_pass;
          break;
        }
        renderComponent(inst);
        break;
      case Element::Kind::Provider: {
        const auto* ctx = d->context;
        bool same = ctx->equal && ctx->equal(od->contextValue.get(), d->contextValue.get());
        if (!same)
          for (Instance* s : inst->subscribers) markDirty(s);
        reconcile(inst, inst->children, d->children);
        break;
      }
      case Element::Kind::Fragment: reconcile(inst, inst->children, d->children); break;
      case Element::Kind::Portal:
        reconcile(inst, inst->children, d->children);
        placeList(inst->children, inst->node, dom::kNoNode);
        break;
    }
  }

  void renderComponent(Instance* inst) {
    inst->dirty = false;
    inst->keptIn = 0;
    std::vector<std::pair<Instance*, detail::EffectBase*>> effects;
    RenderFrame saved = g_frame;
    g_frame = RenderFrame{inst, 0, &effects};
    Children out;
    out.push_back(inst->el.data()->component->render());
    g_frame = saved;
    ++m_renderCount;
    reconcile(inst, inst->children, out);
    // Children's effects were queued while reconciling; this component's follow them.
    m_effects.insert(m_effects.end(), effects.begin(), effects.end());
  }

  void runEffects() {
    auto effects = std::move(m_effects);
    m_effects.clear();
    for (auto& [inst, effect] : effects)
      if (!inst->dead) effect->run();
  }

  // ---- properties
  void applyProps(Instance* inst, const Props* old, const Props& next, bool valuePhase) {
    std::vector<char> kept(old ? old->size() : 0, 0);
    for (std::size_t i = 0; i < next.size(); ++i) {
      const Prop& p = next[i];
      if (p.kind == Prop::Kind::None || isValueProp(p) != valuePhase) continue;
      const Prop* before = nullptr;
      if (old) {
        std::size_t j = i < old->size() && sameSlot((*old)[i], p) ? i : old->size();
        if (j == old->size())
          for (std::size_t k = 0; k < old->size(); ++k)
            if (!kept[k] && sameSlot((*old)[k], p)) {
              j = k;
              break;
            }
        if (j < old->size()) {
          kept[j] = 1;
          before = &(*old)[j];
        }
      }
      setProp(inst, before, p);
    }
    if (!old) return;
    for (std::size_t k = 0; k < old->size(); ++k)
      if (!kept[k] && (*old)[k].kind != Prop::Kind::None && isValueProp((*old)[k]) == valuePhase)
        removeProp(inst, (*old)[k]);
  }

  void setProp(Instance* inst, const Prop* before, const Prop& p) {
    dom::NodeId n = inst->node;
    switch (p.kind) {
      case Prop::Kind::None: break;
      case Prop::Kind::Attr:
        if (!before || before->text != p.text) m_dom.setAttribute(n, p.name, p.text);
        break;
      case Prop::Kind::Style:
        if (!before || before->text != p.text) {
          if (p.text.empty()) m_dom.removeStyle(n, p.name);
          else m_dom.setStyle(n, p.name, p.text);
        }
        break;
      case Prop::Kind::Property:
        // The live value may differ from the last render (the user typed): compare with it,
        // so an unchanged value never resets the caret.
        if (isValueProp(p)) {
          if (!(m_dom.property(n, p.name) == p.value)) m_dom.setProperty(n, p.name, p.value);
        } else if (!before || !(before->value == p.value)) {
          m_dom.setProperty(n, p.name, p.value);
        }
        break;
      case Prop::Kind::Listener: {
        auto& hs = inst->handlers;
        if (!hs) hs = std::make_shared<detail::ElementHandlers>();
        for (auto& slot : hs->slots)
          if (slot->type == p.name && slot->capture == p.capture) {
            slot->handler = p.handler;
            return;
          }
        auto slot = std::make_shared<detail::ListenerSlot>();
        slot->type = p.name;
        slot->capture = p.capture;
        slot->handler = p.handler;
        detail::DelegationHost* host = isDelegated(p.name) ? hostOf(inst) : nullptr;
        if (host) {
          if (!hs->host) {
            hs->host = host;
            m_delegated[n] = hs;
          }
          retain(*host, p.name, p.capture);
        } else {
          slot->id = m_dom.addListener(n, p.name, p.capture, [slot](dom::Event& e) {
            if (slot->removed || !slot->handler) return;
            Handler h = slot->handler;  // the handler may replace itself
            h(e);
          });
        }
        hs->slots.push_back(std::move(slot));
        break;
      }
      case Prop::Kind::Ref:
        if (inst->ref != p.ref) {
          if (inst->ref && inst->ref->current == n) inst->ref->current = dom::kNoNode;
          inst->ref = p.ref;
          if (inst->ref) inst->ref->current = n;
        }
        break;
    }
  }

  void removeProp(Instance* inst, const Prop& p) {
    dom::NodeId n = inst->node;
    switch (p.kind) {
      case Prop::Kind::None: break;
      case Prop::Kind::Attr: m_dom.removeAttribute(n, p.name); break;
      case Prop::Kind::Style: m_dom.removeStyle(n, p.name); break;
      case Prop::Kind::Property: m_dom.setProperty(n, p.name, resetValue(p.name)); break;
      case Prop::Kind::Listener: {
        if (!inst->handlers) break;
        auto& ls = inst->handlers->slots;
        for (auto it = ls.begin(); it != ls.end(); ++it)
          if ((*it)->type == p.name && (*it)->capture == p.capture) {
            dropSlot(*inst->handlers, **it);
            ls.erase(it);
            break;
          }
        break;
      }
      case Prop::Kind::Ref:
        if (inst->ref && inst->ref->current == n) inst->ref->current = dom::kNoNode;
        inst->ref = nullptr;
        break;
    }
  }

  // ---- events
  static detail::DelegationHost* hostOf(const Instance* inst) {
    for (const Instance* p = inst->parent; p; p = p->parent)
      if (p->delegation) return p->delegation.get();
    return nullptr;
  }

  void retain(detail::DelegationHost& host, const std::string& type, bool capture) {
    auto& r = host.registrations[{type, capture}];
    if (r.users++) return;
    detail::DelegationHost* h = &host;
    r.id = m_dom.addListener(host.node, type, capture,
                             [this, h, type, capture](dom::Event& e) { deliver(*h, type, capture, e); });
  }

  void release(detail::DelegationHost& host, const std::string& type, bool capture) {
    auto it = host.registrations.find({type, capture});
    if (it == host.registrations.end() || --it->second.users) return;
    m_dom.removeListener(it->second.id);
    host.registrations.erase(it);
  }

  void dropSlot(detail::ElementHandlers& hs, detail::ListenerSlot& slot) {
    slot.removed = true;
    if (slot.id) m_dom.removeListener(slot.id);
    else if (hs.host) release(*hs.host, slot.type, slot.capture);
  }

  void dropHost(detail::DelegationHost& host) {
    for (auto& [key, r] : host.registrations) m_dom.removeListener(r.id);
    host.registrations.clear();
  }

  // A container's listener: calls the handlers for `type` of the elements on the event's path
  // that were rendered into this container, inner to outer (outer to inner for capture), as
  // element listeners would have run. The path is the page's own (markup without handles is
  // left out, so a target inside innerHTML reaches its nearest rendered ancestor); elements of
  // portals nested inside are left to their own container's listener, which ran before.
  void deliver(const detail::DelegationHost& host, const std::string& type, bool capture, dom::Event& e) {
    std::vector<dom::NodeId> path = e.path();
    if (path.empty())
      for (dom::NodeId n = e.target(); n != dom::kNoNode; n = m_dom.parent(n)) path.push_back(n);
    std::vector<std::pair<dom::NodeId, std::shared_ptr<detail::ElementHandlers>>> chain;  // target first
    for (dom::NodeId n : path) {
      if (n == host.node) break;
      auto it = m_delegated.find(n);
      if (it != m_delegated.end() && it->second->host == &host) chain.emplace_back(n, it->second);
    }
    if (chain.empty()) return;
    if (capture) std::reverse(chain.begin(), chain.end());
    // From here on only the chain is touched: a handler may unmount anything, this root included.
    DelegatedEvent event(e);
    for (auto& [node, hs] : chain) {
      std::shared_ptr<detail::ListenerSlot> slot;
      for (auto& s : hs->slots)
        if (s->type == type && s->capture == capture && !s->id) slot = s;
      if (!slot || slot->removed || !slot->handler) continue;
      event.setCurrent(node);
      Handler h = slot->handler;  // the handler may replace itself
      h(event);
      if (event.stopped()) break;
    }
  }

  // ---- unmounting
  void unmount(Instance* inst, bool removeDom) {
    if (removeDom) {
      std::vector<dom::NodeId> nodes;
      collect(inst, nodes);
      for (dom::NodeId n : nodes) m_dom.remove(n);
    }
    teardown(inst);
  }

  void teardown(Instance* inst) {
    inst->dead = true;
    if (inst->dirty) {
      inst->dirty = false;
      std::erase(m_dirty, inst);
    }
    if (inst->kind == Element::Kind::Component) {
      inst->link->instance = nullptr;
      for (auto& h : inst->hooks)
        if (auto* effect = h->asEffect(); effect && effect->cleanup) std::exchange(effect->cleanup, nullptr)();
      for (Instance* p : inst->consumed) std::erase(p->subscribers, inst);
    }
    if (auto hs = std::move(inst->handlers)) {
      for (auto& slot : hs->slots) dropSlot(*hs, *slot);
      hs->slots.clear();
      if (auto it = m_delegated.find(inst->node); it != m_delegated.end() && it->second == hs) m_delegated.erase(it);
    }
    if (inst->ref && inst->ref->current == inst->node) inst->ref->current = dom::kNoNode;
    for (auto& c : inst->children) teardown(c.get());
    if (inst->kind == Element::Kind::Portal) {
      dropHost(*inst->delegation);
      m_dom.remove(inst->node);
    }
    if (inst->node) {
      if (inst->node == m_focus) m_focusReleased = true;
      m_dom.release(inst->node);
    }
  }

 private:
  dom::Env m_env;
  dom::Dom& m_dom;
  std::unique_ptr<Instance> m_root;
  std::vector<Instance*> m_dirty;
  std::vector<std::pair<Instance*, detail::EffectBase*>> m_effects;
  std::vector<std::unique_ptr<Instance>> m_graveyard;
  // Elements with delegated handlers, by node.
  std::unordered_map<dom::NodeId, std::shared_ptr<detail::ElementHandlers>> m_delegated;
  dom::FrameId m_frame = 0;
  bool m_flushing = false;
  std::size_t m_renderCount = 0;
  std::uint64_t m_pass = 0;
  dom::NodeId m_focus = dom::kNoNode;
  bool m_focusReleased = false;
  std::optional<std::pair<int, int>> m_selection;
};

namespace detail {

void Link::markDirty() {
  if (instance) instance->renderer->markDirty(instance);
}

Hook* currentHook(std::unique_ptr<Hook> (*make)(void*), void* arg) {
  Instance* inst = g_frame.instance;
  std::size_t index = g_frame.hookIndex++;
  const void* maker = reinterpret_cast<const void*>(make);
  if (index < inst->hooks.size() && inst->hooks[index]->maker != maker) {
    // Hooks called in a different order than last time: drop the slots from here on.
    for (std::size_t i = index; i < inst->hooks.size(); ++i)
      if (auto* effect = inst->hooks[i]->asEffect(); effect && effect->cleanup)
        std::exchange(effect->cleanup, nullptr)();
    inst->hooks.resize(index);
  }
  if (index == inst->hooks.size()) {
    inst->hooks.push_back(make(arg));
    inst->hooks.back()->maker = maker;
  }
  return inst->hooks[index].get();
}

std::shared_ptr<Link> currentLink() { return g_frame.instance->link; }

void queueEffect(EffectBase* effect) { g_frame.effects->emplace_back(g_frame.instance, effect); }

const void* readContext(ContextBase* ctx) {
  Instance* self = g_frame.instance;
  for (Instance* p = self->parent; p; p = p->parent) {
    if (p->kind != Element::Kind::Provider || p->el.data()->context != ctx) continue;
    if (std::find(self->consumed.begin(), self->consumed.end(), p) == self->consumed.end()) {
      self->consumed.push_back(p);
      p->subscribers.push_back(self);
    }
    return p->el.data()->contextValue.get();
  }
  return ctx->defaultValue.get();
}

}  // namespace detail

void useEventListener(dom::NodeId target, std::string type, Handler handler, bool capture) {
  auto& latest = useRef<std::shared_ptr<Handler>>(std::make_shared<Handler>());
  *latest.current = std::move(handler);
  useEffect(
      [target, type, capture, h = latest.current] {
        dom::Dom& page = dom::document();
        dom::ListenerId id = page.addListener(target, type, capture, [h](dom::Event& e) {
          if (*h) (*h)(e);
        });
        return Cleanup([&page, id] { page.removeListener(id); });
      },
      deps(target, type, capture));
}

dom::Rect useElementSize(NodeRef& node) {
  auto size = useState(dom::Rect{});
  // Runs after every render: the ref's node may change (remount) without this component knowing.
  auto& observed = useRef<std::pair<dom::NodeId, dom::ObserverId>>();
  useEffect([&node, &observed, size] {
    if (observed.current.first == node.current) return;
    dom::Dom& page = dom::document();
    if (observed.current.second) page.unobserveSize(observed.current.second);
    observed.current = {node.current,
                        node.current ? page.observeSize(node.current, [size](dom::Rect r) { size.set(r); }) : 0};
  });
  useEffect(
      [&observed] {
        return Cleanup([&observed] {
          if (observed.current.second) dom::document().unobserveSize(observed.current.second);
        });
      },
      deps());
  return *size;
}

std::function<void()> useForceUpdate() {
  auto link = detail::currentLink();
  return [link] { link->markDirty(); };
}

Root::Root(dom::NodeId container, dom::Env env) : m_renderer(std::make_unique<Renderer>(container, env)) {}
Root::~Root() = default;
void Root::render(Element view) { m_renderer->render(std::move(view)); }
void Root::flush() { m_renderer->flush(); }
bool Root::pending() const { return m_renderer->pending(); }
std::size_t Root::renderCount() const { return m_renderer->renderCount(); }

}  // namespace mirelo::ui
