#include "settings/settings_modal.hpp"

#include <algorithm>
#include <memory>

#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"
#include "settings/account.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/async/pending_writes.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;
using theme::ThemeName;

// --- sections and their rules

std::string_view sectionCode(SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::Exportar: return "exportar";
    case SettingsSectionId::Temas: return "temas";
    case SettingsSectionId::Preferencias: return "preferencias";
    case SettingsSectionId::Roadmap: return "roadmap";
    case SettingsSectionId::Stats: return "stats";
    case SettingsSectionId::Colaboradores: return "colaboradores";
    case SettingsSectionId::Usuario: return "usuario";
    case SettingsSectionId::Social: return "social";
    case SettingsSectionId::Contacto: return "contacto";
  }
  return "";
}

std::string_view sectionLabelKey(SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::Exportar: return "settings.export";
    case SettingsSectionId::Temas: return "settings.themes";
    case SettingsSectionId::Preferencias: return "settings.general";
    case SettingsSectionId::Roadmap: return "settings.roadmap";
    case SettingsSectionId::Stats: return "settings.stats";
    case SettingsSectionId::Colaboradores: return "settings.collaborators_tab";
    case SettingsSectionId::Usuario: return "settings.user_tab";
    case SettingsSectionId::Social: return "settings.social_tab";
    case SettingsSectionId::Contacto: return "settings.contact_tab";
  }
  return "";
}

namespace {

std::string_view sectionIcon(SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::Exportar: return icons::download;
    case SettingsSectionId::Temas: return icons::palette;
    case SettingsSectionId::Preferencias: return icons::gear;
    case SettingsSectionId::Roadmap: return icons::map;
    case SettingsSectionId::Stats: return icons::trophy;
    case SettingsSectionId::Colaboradores: return icons::users;
    case SettingsSectionId::Usuario: return icons::user;
    case SettingsSectionId::Social: return icons::userPlus;
    case SettingsSectionId::Contacto: return icons::envelope;
  }
  return icons::circle;
}

bool isProjectSection(SettingsSectionId id) {
  return id == SettingsSectionId::Exportar || id == SettingsSectionId::Stats || id == SettingsSectionId::Colaboradores;
}

std::string px(double v) { return std::to_string(static_cast<long long>(v)) + "px"; }

}  // namespace

bool sectionVisible(SettingsSectionId id, const SectionRules& r) {
  if (isProjectSection(id) && (!r.hasProject || r.readerProjectSettings)) return false;
  if (id == SettingsSectionId::Colaboradores && !r.ownsProject) return false;
  return true;
}

std::vector<SettingsSectionId> visibleSections(const SectionRules& r) {
  std::vector<SettingsSectionId> out;
  for (auto id : kSettingsSections)
    if (sectionVisible(id, r)) out.push_back(id);
  return out;
}

SettingsSectionId initialSection(const SectionRules& r) {
  if (r.readerProjectSettings) return SettingsSectionId::Temas;
  return r.hasProject ? SettingsSectionId::Exportar : SettingsSectionId::Preferencias;
}

SettingsSectionId fallbackSection(SettingsSectionId current, const SectionRules& r) {
  if (current == SettingsSectionId::Colaboradores && !r.ownsProject) return initialSection(r);
  if (isProjectSection(current) && r.readerProjectSettings) return SettingsSectionId::Temas;
  if (isProjectSection(current) && !r.hasProject) return SettingsSectionId::Preferencias;
  return current;
}

std::optional<std::string> projectIdFromPath(std::string_view path) {
  constexpr std::string_view prefix = "/project/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

PanelPosition clampPanelPosition(PanelPosition wanted, double panelWidth, double headerHeight, double windowWidth,
                                 double windowHeight) {
  const double keep = std::min(120.0, std::max(0.0, panelWidth));
  const double minX = keep - panelWidth;
  const double maxX = std::max(minX, windowWidth - keep);
  const double maxY = std::max(0.0, windowHeight - headerHeight);
  return {std::clamp(wanted.x, minX, maxX), std::clamp(wanted.y, 0.0, maxY)};
}

double toastDurationMs(bool success) { return success ? 3200 : 4800; }

// --- the dialog

namespace {

struct Toast {
  bool success = true;
  std::string text;
  bool operator==(const Toast&) const = default;
};

struct OwnerAnswer {
  std::string projectId;  // the project the answer is about
  std::optional<std::string> owner;
  bool operator==(const OwnerAnswer&) const = default;
};

struct DragState {
  bool active = false;
  double offsetX = 0, offsetY = 0;

};

dom::Rect windowSize() {
  auto& d = dom::document();
  dom::PropValue w = d.property(dom::kWindow, "innerWidth"), h = d.property(dom::kWindow, "innerHeight");
  return {0, 0, w.type == dom::PropValue::Type::Number ? w.number : 0,
          h.type == dom::PropValue::Type::Number ? h.number : 0};
}

// The panel's corner for a wanted corner, clamped on the header's own box (inside the panel's
// border), so the header itself stays reachable.
PanelPosition clampByHeader(PanelPosition wanted, const dom::Rect& panel, const dom::Rect& head) {
  const double dx = head.x - panel.x, dy = head.y - panel.y;
  const dom::Rect win = windowSize();
  PanelPosition h = clampPanelPosition({wanted.x + dx, wanted.y + dy}, head.width, head.height, win.width, win.height);
  return {h.x - dx, h.y - dy};
}

// True when `node` is a button or inside one, up to `stop`.
bool insideButton(dom::NodeId node, dom::NodeId stop) {
  auto& d = dom::document();
  for (dom::NodeId n = node; n != dom::kNoNode && n != stop; n = d.parent(n)) {
    dom::PropValue tag = d.property(n, "tagName");
    if (tag.type == dom::PropValue::Type::String && (tag.string == "BUTTON" || tag.string == "button")) return true;
    if (d.attribute(n, "role") == std::optional<std::string>("button") && n != stop) return true;
  }
  return false;
}

}  // namespace

namespace {

// --- the account's and the contact form's requests

// Who owns the open project; dropped once the dialog moved on (another project, or closed).
async::Future<void> readOwner(std::string projectId, async::CancelFlag cancelled, State<OwnerAnswer> owner) {
  auto read = backend::backendClient().from("projects").select("user_id").eq("id", projectId).maybeSingle().exec();
  Result<Json> r = co_await read;
  if (cancelled.cancelled()) co_return;
  OwnerAnswer answer{projectId, std::nullopt};
  if (r && r.value().is_object() && r.value().contains("user_id") && r.value()["user_id"].is_string())
    answer.owner = r.value()["user_id"].get<std::string>();
  owner.set(answer);
}

// The user name and avatar from the account's metadata.
async::Future<void> readAccountMetadata(State<AccountMetadata> account) {
  auto read = backend::backendClient().auth().getUser();
  const Result<Json> r = co_await read;
  if (!r || !r.value().is_object()) co_return;
  const Json& user = r.value();
  Json meta = user.contains("user_metadata") && user["user_metadata"].is_object() ? user["user_metadata"] : Json::object();
  account.update([&](AccountMetadata& a) {
    a.username = meta.contains("username") && meta["username"].is_string() ? meta["username"].get<std::string>() : "";
    std::optional<std::string> avatar;
    if (meta.contains("avatar_url") && meta["avatar_url"].is_string()) avatar = meta["avatar_url"].get<std::string>();
    if (avatar != a.avatarUrl) a.avatarImgFailed = false;
    a.avatarUrl = avatar;
  });
}

struct PasswordHandles {
  State<std::string> newPassword, confirmPassword;
  State<Feedback> feedback;
  State<bool> saving, formOpen;
};

async::Future<void> changePassword(std::string password, i18n::Translator t, PasswordHandles h) {
  auto updating = backend::backendClient().auth().updateUser(Json{{"password", password}});
  const Result<Json> r = co_await updating;
  if (r) {
    h.feedback.set(Feedback{"success", t("settings.user.success_pass")});
    h.newPassword.set("");
    h.confirmPassword.set("");
    h.formOpen.set(false);
  } else {
    h.feedback.set(Feedback{"error", r.error().message.empty() ? t("settings.user.error_generic") : r.error().message});
  }
  h.saving.set(false);
}

// The last edits are written while the session may still write them, then the session ends.
async::Future<void> signOutAndLeave(State<bool> signingOut, std::function<void()> onClose,
                                    std::function<void()> toStart) {
  co_await shell::flushPendingWrites();
  auto out = backend::backendClient().auth().signOut();
  const Result<void> r = co_await out;
  signingOut.set(false);
  if (!r) co_return shell::page::consoleError("signOut:", r.error().message);
  if (onClose) onClose();
  toStart();
}

struct AvatarHandles {
  State<AccountMetadata> account;
  State<bool> uploading;
  State<std::optional<Feedback>> feedback;
  std::function<void(const std::string&)> showFeedback;
};

// The chosen picture, checked by its bytes, uploaded under a new name, set on the account and
// its profile row, told to online friends; the old files go only once the row holds the new one.
async::Future<void> uploadAvatarFile(dom::ChosenFile chosen, i18n::Translator t, AvatarHandles h) {
  auto reading = dom::readChosenFile(chosen);
  const std::optional<std::string> read = co_await reading;
  dom::releaseChosenFile(chosen);
  const std::string bytes = read.value_or(std::string());
  const AvatarCheck check = checkAvatar(bytes);
  if (!check.errorKey.empty()) co_return h.showFeedback(t(check.errorKey));
  auto userRead = backend::backendClient().auth().getUser();
  const Result<Json> user = co_await userRead;
  const std::string uid = user ? backend::jsonText(user.value(), "id") : std::string();
  if (uid.empty()) co_return h.showFeedback(t("settings.user.avatar_no_session"));
  const std::string contentType(check.type->contentType);
  const std::string name = avatarFileName(uid, static_cast<std::int64_t>(dom::scheduler().now()),
                                          avatarExtension(chosen.name, contentType));
  const std::string path = uid + "/" + name;
  h.uploading.set(true);
  h.feedback.set(std::nullopt);
  auto fail = [&](const std::string& detail) {
    shell::page::consoleError("uploadAvatar:", detail);
    h.showFeedback(t("settings.user.avatar_upload_error"));
    h.uploading.set(false);
  };
  auto upload = backend::backendClient().storage(std::string(avatarsBucket)).upload(path, bytes, contentType,
                                                                                   backend::UploadOptions{"3600"});
  const Result<Json> up = co_await upload;
  if (!up) co_return fail(shell::formatErrorMessage(up.error()));
  const std::string publicUrl = backend::backendClient().storage(std::string(avatarsBucket)).getPublicUrl(path);
  auto updating = backend::backendClient().auth().updateUser(Json{{"data", {{"avatar_url", publicUrl}}}});
  const Result<Json> updated = co_await updating;
  if (!updated) co_return fail(shell::formatErrorMessage(updated.error()));
  std::string address = publicUrl;
  if (updated.value().is_object() && updated.value().contains("user_metadata") &&
      updated.value()["user_metadata"].is_object() && updated.value()["user_metadata"].contains("avatar_url") &&
      updated.value()["user_metadata"]["avatar_url"].is_string())
    address = updated.value()["user_metadata"]["avatar_url"].get<std::string>();
  h.account.update([&](AccountMetadata& a) {
    if (a.avatarUrl != address) a.avatarImgFailed = false;
    a.avatarUrl = address;
  });
  auto syncing =
      backend::backendClient().from("profiles").update(Json{{"avatar_url", address}}).eq("id", uid).select("id").execRequiringRows();
  const Result<Json> row = co_await syncing;
  // The old files go only once the profile row no longer points at one of them.
  const bool rowHolds = row.ok();
  if (!rowHolds) shell::page::consoleWarn("[settings] profiles.avatar_url sync:", row.error().message);
  shell::PresenceProfile presence;
  presence.avatarUrl = address;
  co_await shell::callPort(shell::shellPorts().social.updatePresenceProfile, presence);
  if (rowHolds) co_await pruneOldAvatars(uid, name);
  h.uploading.set(false);
}

struct ContactHandles {
  State<std::string> subject, body;
  State<std::optional<ContactAttachment>> attachment;
  State<bool> submitting;
  std::function<void(bool, const std::string&)> showToast;
  dom::NodeId fileInput = dom::kNoNode;
};

// The message as a support ticket, its attachment uploaded first; on success the form empties,
// on failure everything typed stays.
async::Future<void> sendSupportTicket(std::string subject, std::string message,
                                      std::optional<ContactAttachment> attachment, i18n::Translator t,
                                      ContactHandles h) {
  auto sessionRead = backend::backendClient().auth().getSession();
  const Result<std::optional<backend::Session>> session = co_await sessionRead;
  const std::string uid = session && session.value() ? session.value()->userId() : std::string();
  if (uid.empty()) {
    h.showToast(false, t("settings.contact.error_no_session"));
    co_return h.submitting.set(false);
  }
  auto fail = [&](const std::string& detail) {
    shell::page::consoleError("support_tickets:", detail);
    h.showToast(false, t("settings.contact.error_generic"));
    h.submitting.set(false);
  };
  Json attachmentUrl = nullptr;
  if (attachment) {
    const dom::ChosenFile file{attachment->handle, attachment->name, attachment->type, attachment->size};
    auto reading = dom::readChosenFile(file);
    const std::optional<std::string> bytes = co_await reading;
    if (!bytes) co_return fail("the attachment could not be read");
    const std::string path = supportAttachmentPath(uid, static_cast<std::int64_t>(dom::scheduler().now()), attachment->name);
    const std::string contentType = attachment->type.empty() ? "application/octet-stream" : attachment->type;
    auto upload = backend::backendClient().storage(std::string(supportAttachmentsBucket)).upload(path, *bytes, contentType);
    const Result<Json> up = co_await upload;
    if (!up) co_return fail(shell::formatErrorMessage(up.error()));
    attachmentUrl = backend::backendClient().storage(std::string(supportAttachmentsBucket)).getPublicUrl(path);
  }
  auto inserting =
      backend::backendClient()
          .from("support_tickets")
          .insert(Json{{"user_id", uid}, {"subject", subject}, {"message", message}, {"attachment_url", attachmentUrl}})
          .select("id")
          .execRequiringRows();
  const Result<Json> r = co_await inserting;
  if (!r) co_return fail(shell::formatErrorMessage(r.error()));
  h.subject.set("");
  h.body.set("");
  if (attachment) dom::releaseChosenFile(dom::ChosenFile{attachment->handle, attachment->name, attachment->type, attachment->size});
  h.attachment.set(std::nullopt);
  dom::resetFileInput(h.fileInput);
  h.showToast(true, t("settings.contact.success"));
  h.submitting.set(false);
}

}  // namespace

namespace {

struct SidebarProps {
  std::vector<SettingsSectionId> sections;
  SettingsSectionId current{};
  bool badge = false;
  i18n::Language language{};
  std::string border;
  Callback<void(SettingsSectionId)> select;
  bool operator==(const SidebarProps&) const = default;
};

Element SettingsSidebar(const SidebarProps& p) {
  auto t = i18n::useTranslation();
  Children navItems;
  for (SettingsSectionId id : p.sections) {
    const bool isCurrent = id == p.current;
    const bool showBadge = id == SettingsSectionId::Social && p.badge;
    Children iconBox{icons::icon(sectionIcon(id), 18)};
    if (showBadge)
      iconBox.push_back(span({cls("settings-nav-badge"), title(t("settings.social.badge_tooltip")),
                              aria("label", t("settings.social.badge_tooltip"))},
                             {"!"}));
    auto select = p.select;
    navItems.push_back(button({type("button"), cls("settings-modal-nav-item"), when(isCurrent, aria("current", "page")),
                               attr("data-section", std::string(sectionCode(id))), onClick([select, id] { select(id); })},
                              {span({cls("settings-nav-icon")}, std::move(iconBox)),
                               span({cls("settings-nav-label")}, {t(sectionLabelKey(id))})})
                           .keyed(std::string(sectionCode(id))));
  }
  return nav({cls("settings-modal-sidebar settings-modal-scroll"), style("border-right", "1px solid " + p.border),
              aria("label", t("settings.title"))},
             std::move(navItems));
}

}  // namespace

Element SettingsModal(const SettingsModalProps& p) {
  auto t = i18n::useTranslation();
  const bool hasProject = p.projectId && !p.projectId->empty();
  const std::string projectId = hasProject ? *p.projectId : std::string();
  const std::string userId = p.currentUserId.value_or("");

  // --- state
  // The stored theme is read once, at opening, not on every render.
  auto& openingTheme = useRef<std::optional<ThemeName>>();
  if (!openingTheme.current) openingTheme.current = theme::readStoredTheme(dom::localStorage());
  auto themeName = useState(*openingTheme.current);
  auto owner = useState(OwnerAnswer{});
  auto position = useState(std::optional<PanelPosition>());
  auto dragging = useState(false);
  auto toast = useState(std::optional<Toast>());
  auto account = useState(AccountMetadata{});
  auto& drag = useRef(DragState{});
  auto& toastTimer = useRef<std::shared_ptr<async::Timeout>>();
  if (!toastTimer.current) toastTimer.current = std::make_shared<async::Timeout>();
  NodeRef& panelRef = useRef<dom::NodeId>();
  NodeRef& headerRef = useRef<dom::NodeId>();
  auto& previousSection = useRef(std::optional<SettingsSectionId>());
  auto badgeUpdate = useForceUpdate();

  // account
  auto isUploadingAvatar = useState(false);
  auto avatarFeedback = useState(std::optional<Feedback>());
  auto signingOut = useState(false);
  auto showPasswordForm = useState(false);
  auto newPassword = useState(std::string());
  auto confirmPassword = useState(std::string());
  auto feedbackMsg = useState(Feedback{});
  auto isLoadingSecurity = useState(false);
  auto& avatarTimer = useRef<std::shared_ptr<async::Timeout>>();
  if (!avatarTimer.current) avatarTimer.current = std::make_shared<async::Timeout>();

  // contact
  auto contactSubject = useState(std::string());
  auto contactBody = useState(std::string());
  auto contactAttachment = useState(std::optional<ContactAttachment>());
  auto contactSubmitting = useState(false);
  NodeRef& contactFileInputRef = useRef<dom::NodeId>();

  const bool ownsProject = hasProject && !userId.empty() && owner->projectId == projectId &&
                           owner->owner == std::optional<std::string>(userId);
  const SectionRules rules{hasProject, p.readerProjectSettings, ownsProject};
  auto selected = useState(initialSection(rules));
  const SettingsSectionId current = fallbackSection(*selected, rules);

  // --- derived from the theme
  const ThemeName th = *themeName;
  const SettingsModalColors c = settingsModalColors(th);
  const bool accent = isAccentTheme(th);
  const bool dark = th == ThemeName::Dark || th == ThemeName::Navy;
  const bool patchnotesButtonPastel = theme::isAccent(th);
  const std::string themeAttr(panelThemeAttr(th));
  const bool badge = shell::callPort(shell::shellPorts().social.incomingBadge);

  // --- handlers
  auto timer = toastTimer.current;
  auto showToast = useEvent([toast, timer](bool success, const std::string& text) {
    toast.set(Toast{success, text});
    timer->start(dom::scheduler(), toastDurationMs(success), [toast] { toast.set(std::nullopt); });
  });
  auto readAccount = useEvent([account] { readAccountMetadata(account); });

  // --- account handlers
  auto avatarTimerPtr = avatarTimer.current;
  auto showAvatarFeedback = useEvent([avatarFeedback, avatarTimerPtr](const std::string& text) {
    avatarFeedback.set(Feedback{"error", text});
    avatarTimerPtr->start(dom::scheduler(), 4800, [avatarFeedback] { avatarFeedback.set(std::nullopt); });
  });
  auto uploadAvatar = useEvent([t, account, isUploadingAvatar, avatarFeedback, showAvatarFeedback](dom::Event& e) {
    std::optional<dom::ChosenFile> file = dom::chosenFile(e);
    dom::resetFileInput(e.target());  // the same file may be chosen again
    if (!file) return;
    uploadAvatarFile(*file, t,
                     AvatarHandles{account, isUploadingAvatar, avatarFeedback,
                                   [showAvatarFeedback](const std::string& text) { showAvatarFeedback(text); }});
  });
  auto onUpdatePassword = useEvent([t, newPassword, confirmPassword, feedbackMsg, isLoadingSecurity, showPasswordForm] {
    const std::string pw = *newPassword;
    if (pw.size() < 6) return;
    if (pw != *confirmPassword) return feedbackMsg.set(Feedback{"error", t("settings.user.pass_mismatch")});
    isLoadingSecurity.set(true);
    feedbackMsg.set(Feedback{});
    changePassword(pw, t, PasswordHandles{newPassword, confirmPassword, feedbackMsg, isLoadingSecurity, showPasswordForm});
  });
  auto navigate = router::useNavigate();
  auto onLogout = useEvent([signingOut, onClose = p.onClose, navigate] {
    signingOut.set(true);
    signOutAndLeave(signingOut, onClose, [navigate] { navigate("/", {}); });
  });

  // --- contact handler
  auto onContactSubmit = useEvent([t, contactSubject, contactBody, contactAttachment, contactSubmitting, showToast,
                                   &contactFileInputRef](dom::Event&) {
    if (*contactSubmitting) return;
    auto trimmed = [](const std::string& s) {
      const auto b = s.find_first_not_of(" \t\r\n\f\v");
      if (b == std::string::npos) return std::string();
      return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
    };
    const std::string subject = trimmed(*contactSubject), message = trimmed(*contactBody);
    if (subject.empty() || message.empty()) return showToast(false, t("settings.contact.error_required"));
    const std::optional<ContactAttachment> attachment = *contactAttachment;
    // The bucket refuses larger files: nothing is sent and everything typed stays.
    if (attachment && attachment->size > supportAttachmentMaxBytes)
      return showToast(false, t("settings.contact.error_attachment_too_large"));
    contactSubmitting.set(true);
    sendSupportTicket(subject, message, attachment, t,
                      ContactHandles{contactSubject, contactBody, contactAttachment, contactSubmitting,
                                     [showToast](bool ok, const std::string& text) { showToast(ok, text); },
                                     contactFileInputRef.current});
  });
  auto onChooseAttachment = useEvent([contactAttachment](dom::Event& e) {
    std::optional<dom::ChosenFile> file = dom::chosenFile(e);
    if (!file) return;
    if (*contactAttachment)
      dom::releaseChosenFile(dom::ChosenFile{(*contactAttachment)->handle, "", "", 0});
    contactAttachment.set(ContactAttachment{file->handle, file->name, file->type, file->size});
  });

  // --- effects
  // The fall-back of a hidden section is kept.
  useEffect([selected, current] { selected.set(current); }, deps(current));

  // Leaving and entering sections.
  useEffect(
      [current, readAccount, &previousSection] {
        const std::optional<SettingsSectionId> before = previousSection.current;
        previousSection.current = current;
        if (current == SettingsSectionId::Social) shell::callPort(shell::shellPorts().social.clearIncomingBadge);
        if (!before || current == SettingsSectionId::Usuario) readAccount();
      },
      deps(current));

  // Who owns the open project; a late answer for another project (or after closing) is dropped.
  useEffect(
      [projectId, owner]() -> Cleanup {
        owner.set(OwnerAnswer{});
        if (projectId.empty()) return nullptr;
        async::CancelFlag cancelled;
        readOwner(projectId, cancelled, owner);
        return [cancelled] { cancelled.cancel(); };
      },
      deps(projectId));

  // The friend-request mark.
  useEffect(
      [badgeUpdate]() -> Cleanup {
        auto& social = shell::shellPorts().social;
        if (!social.subscribe) return nullptr;
        auto sub = std::make_shared<Subscription>(social.subscribe([badgeUpdate] { badgeUpdate(); }));
        return [sub] { sub->reset(); };
      },
      deps());

  // The toast's and the avatar feedback's timers end with the dialog.
  useEffect([timer, avatarTimerPtr] {
    return Cleanup([timer, avatarTimerPtr] {
      timer->cancel();
      avatarTimerPtr->cancel();
    });
  }, deps());

  // Moving the window: the pointer anywhere in the window moves the panel, clamped.
  useEventListener(dom::kWindow, "mousemove", [&drag, &panelRef, &headerRef, position](dom::Event& e) {
    if (!drag.current.active) return;
    auto& d = dom::document();
    position.set(clampByHeader({e.number("clientX") - drag.current.offsetX, e.number("clientY") - drag.current.offsetY},
                               d.boundingRect(panelRef.current), d.boundingRect(headerRef.current)));
  });
  useEventListener(dom::kWindow, "mouseup", [&drag, dragging](dom::Event&) {
    if (!drag.current.active) return;
    drag.current.active = false;
    dragging.set(false);
  });
  // A smaller window (a preset chosen in the General section) clamps the panel again.
  useEventListener(dom::kWindow, "resize", [&panelRef, &headerRef, position](dom::Event&) {
    if (!*position) return;
    auto& d = dom::document();
    position.set(clampByHeader(**position, d.boundingRect(panelRef.current), d.boundingRect(headerRef.current)));
  });

  auto onHeaderMouseDown = [&drag, &panelRef, &headerRef, position, dragging](dom::Event& e) {
    if (e.number("button") != 0) return;
    if (insideButton(e.target(), headerRef.current)) return;
    auto& d = dom::document();
    dom::Rect panel = d.boundingRect(panelRef.current);
    drag.current = DragState{true, e.number("clientX") - panel.x, e.number("clientY") - panel.y};
    if (!*position) position.set(PanelPosition{panel.x, panel.y});
    dragging.set(true);
    e.preventDefault();
  };

  // --- view
  // The dialog's theme rules, built again only when the theme changes.
  const std::string& themeRules = useMemo([th] { return settingsThemeStyleRules(th); }, deps(th));
  // Sidebar: drawn again only when its entries, the current one, the badge or the language change.
  auto selectSection = useEvent([selected](SettingsSectionId id) { selected.set(id); });
  Element sidebar = memo(SettingsSidebar, SidebarProps{visibleSections(rules), current, badge, t.language(),
                                                       c.borderHairline, selectSection});

  // Content: the selected section, only while it is visible. Sections of other areas come
  // through the seam; those that keep their state stay mounted in fixed places after it.
  const bool visibleNow = sectionVisible(current, rules);
  shell::SettingsSectionContext ctx{userId, p.userEmail, hasProject ? p.projectId : std::nullopt,
                                    p.readerProjectSettings, std::string(theme::themeCode(th)),
                                    [showToast](bool ok, const std::string& text) { showToast(ok, text); }, c,
                                    accent};
  Element content;
  Children kept;
  for (SettingsSectionId id : kSettingsSections) {
    const shell::SettingsSection* s = shell::settingsSection(sectionCode(id));
    if (!s || !s->render) continue;
    ctx.shown = visibleNow && id == current;
    if (s->keepsState) kept.push_back(s->render(ctx).keyed(std::string(sectionCode(id))));
    else if (ctx.shown) content = s->render(ctx);
  }
  if (visibleNow) {
    switch (current) {
      case SettingsSectionId::Temas:
        content = component(ThemesSection,
                            ThemesSectionProps{th, [themeName](ThemeName name) { themeName.set(name); }, dark});
        break;
      case SettingsSectionId::Preferencias:
        content = component(GeneralSection, GeneralSectionProps{accent, p.readerProjectSettings});
        break;
      case SettingsSectionId::Roadmap:
        content = component(RoadmapSection, RoadmapSectionProps{roadmapBlocks(t.objects("settings.roadmap_blocks")),
                                                                patchnotesSorted(t.objects("settings.patchnotes_data")), c,
                                                                dark, accent, themeAttr, patchnotesButtonPastel});
        break;
      case SettingsSectionId::Usuario: {
        AccountSectionProps ap;
        const std::string fallback = t("settings.user.username_fallback");
        ap.displayUsername = displayUsername(account->username, p.userEmail, fallback);
        ap.avatarInitial = avatarInitial(account->username, p.userEmail, fallback);
        ap.userEmail = p.userEmail;
        ap.profileAvatarUrl = account->avatarUrl;
        ap.isUploadingAvatar = *isUploadingAvatar;
        ap.signingOut = *signingOut;
        ap.avatarImgFailed = account->avatarImgFailed;
        ap.onAvatarImgError = [account] { account.update([](AccountMetadata& a) { a.avatarImgFailed = true; }); };
        ap.avatarFeedback = *avatarFeedback;
        ap.onUploadAvatar = [uploadAvatar](dom::Event& e) { uploadAvatar(e); };
        ap.isAccentTheme = accent;
        ap.showPasswordForm = *showPasswordForm;
        ap.onOpenPasswordForm = [showPasswordForm, newPassword, confirmPassword, feedbackMsg] {
          newPassword.set("");
          confirmPassword.set("");
          feedbackMsg.set(Feedback{});
          showPasswordForm.set(true);
        };
        ap.setShowPasswordForm = [showPasswordForm](bool v) { showPasswordForm.set(v); };
        ap.newPassword = *newPassword;
        ap.setNewPassword = [newPassword](std::string v) { newPassword.set(std::move(v)); };
        ap.confirmPassword = *confirmPassword;
        ap.setConfirmPassword = [confirmPassword](std::string v) { confirmPassword.set(std::move(v)); };
        ap.feedbackMsg = *feedbackMsg;
        ap.onUpdatePassword = [onUpdatePassword] { onUpdatePassword(); };
        ap.isLoadingSecurity = *isLoadingSecurity;
        ap.onLogout = [onLogout] { onLogout(); };
        content = component(AccountSection, std::move(ap));
        break;
      }
      case SettingsSectionId::Contacto: {
        ContactSectionProps cp;
        cp.contactSubject = *contactSubject;
        cp.setContactSubject = [contactSubject](std::string v) { contactSubject.set(std::move(v)); };
        cp.contactBody = *contactBody;
        cp.setContactBody = [contactBody](std::string v) { contactBody.set(std::move(v)); };
        cp.contactAttachment = *contactAttachment;
        cp.onChooseAttachment = [onChooseAttachment](dom::Event& e) { onChooseAttachment(e); };
        cp.contactFileInputRef = &contactFileInputRef;
        cp.contactSubmitting = *contactSubmitting;
        cp.onSubmit = [onContactSubmit](dom::Event& e) { onContactSubmit(e); };
        cp.isAccentTheme = accent;
        content = component(ContactSection, std::move(cp));
        break;
      }
      default: break;  // drawn by another area
    }
  }
  Children contentArea{std::move(content)};
  for (Element& e : kept) contentArea.push_back(std::move(e));

  Props panelProps{cls("settings-modal-panel"), ref(panelRef), role("dialog"), aria("modal", "true"),
                   aria("labelledby", "settings-modal-title"), style("background", c.panelBg),
                   style("border", "1px solid " + c.borderHairline), style("box-shadow", c.shadow), style("color", c.ink),
                   when(!themeAttr.empty(), attr("data-mirelo-theme", themeAttr))};
  if (*position) {
    panelProps.push_back(style("position", "fixed"));
    panelProps.push_back(style("left", px((*position)->x)));
    panelProps.push_back(style("top", px((*position)->y)));
    panelProps.push_back(style("margin", "0"));
  }

  Element panel = div(
      std::move(panelProps),
      {
          div({cls(*dragging ? "settings-modal-header settings-modal-header--dragging" : "settings-modal-header"),
               ref(headerRef), role("button"), tabIndex(0), style("border-bottom", "1px solid " + c.borderHairline),
               on("mousedown", onHeaderMouseDown)},
              {h2({id("settings-modal-title"), cls("settings-modal-title")}, {t("settings.title")}),
               button({type("button"), cls("settings-modal-close"), aria("label", t("settings.close_aria")),
                       onClick([onClose = p.onClose] {
                         if (onClose) onClose();
                       })},
                      {icons::icon(icons::close, 18)})}),
          div({cls("settings-modal-body")},
              {std::move(sidebar),
               div({cls("settings-modal-content settings-modal-scroll")}, std::move(contentArea))}),
      });

  Children layers;
  if (!themeAttr.empty()) layers.push_back(h("style", {attr("data-settings-theme", themeAttr)}, {themeRules}));
  layers.push_back(div({cls("settings-modal-backdrop"), zIndex(99999), style("background", c.backdrop)}, {std::move(panel)}));

  Children out{portal(std::move(layers))};
  if (*toast) {
    const Toast& to = **toast;
    out.push_back(portal({div({cls(to.success ? "settings-toast settings-toast--success" : "settings-toast settings-toast--error"),
                               role("status"), aria("live", "polite"), zIndex(100000)},
                              {icons::icon(to.success ? icons::checkCircle : icons::alertCircle, 18),
                               span({cls("settings-toast-text")}, {to.text})})}));
  }
  return fragment(std::move(out));
}

// --- the loader

Element SettingsModalLoader(const shell::SettingsModalLoaderProps& props) {
  auto location = router::useLocation();
  const std::optional<std::string> projectId = projectIdFromPath(location.pathname);
  SettingsModalProps mp;
  mp.onClose = props.onClose;
  mp.projectId = projectId;
  mp.currentUserId = props.currentUserId.empty() ? std::nullopt : std::optional(props.currentUserId);
  mp.userEmail = props.userEmail;
  mp.readerProjectSettings = props.readerProjectSettings;
  return component(SettingsModal, std::move(mp));
}

}  // namespace mirelo::settings
