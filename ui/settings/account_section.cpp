/*
 * The account section is drawn from plain props by one component, while another owns the state
 * behind it and starts the requests. User actions travel from the drawn controls through the
 * callbacks in the props to event handlers, which set a busy flag and start a coroutine. The
 * coroutines report back only through the state handles they were given, and the changed state is
 * drawn again. Order matters in two of them: pending writes are flushed before the session ends,
 * and old avatar files are removed only after the profile row holds the new address.
 */
#include <memory>

#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "platform/backend/storage.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/router/hooks.hpp"
#include "settings/account.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;

// Draws the section from its props alone and keeps no state. The handlers copy the callbacks they
// need out of props, because props is only a reference and the handlers run later; each callback
// is tested first, so a caller may leave any of them unset.
Element AccountSection(const AccountSectionProps& props) {
  auto t = i18n::useTranslation();
  const bool busy = props.signingOut;
  const std::string accentBtn = props.isAccentTheme ? "settings-btn settings-coral-btn" : "settings-btn";

  Element face;
  // The picture needs an address that has not failed to load. When loading fails, the error
  // handler reports it, the owner sets avatarImgFailed, and the next drawing falls to the initial,
  // or to the icon when there is no email. The initial depends on the email being present, even if
  // it was taken from the user name.
  if (props.profileAvatarUrl && !props.profileAvatarUrl->empty() && !props.avatarImgFailed) {
    face = img({cls("settings-avatar-img"), src(backend::shownFileAddress(*props.profileAvatarUrl)), alt(""),
                on("error", [cb = props.onAvatarImgError] {
                  if (cb) cb();
                })});
  } else if (props.userEmail && !props.userEmail->empty()) {
    face = span({cls("settings-avatar-initial")}, {props.avatarInitial.empty() ? "?" : props.avatarInitial});
  } else {
    face = icons::icon(icons::user, 30);
  }
  Element cover =
      props.isUploadingAvatar
          ? span({cls("settings-avatar-busy"), aria("busy", "true")}, {icons::icon(icons::loader, 22, "settings-spin")})
          : span({cls("settings-avatar-hover")},
                 {icons::icon(icons::camera, 16), span({}, {t("settings.user.avatar_change")})});

  Children profile{div(
      {style("display", "flex"), style("align-items", "center"), style("gap", "1rem")},
      {label({cls("settings-avatar"), htmlFor("settings-user-avatar-input")},
             {std::move(face), std::move(cover),
              input({type("file"), id("settings-user-avatar-input"), cls("settings-visually-hidden"),
                     attr("accept", "image/*"), disabled(props.isUploadingAvatar || busy),
                     aria("label", t("settings.user.avatar_aria")), onChange([cb = props.onUploadAvatar](Event& e) {
                       if (cb) cb(e);
                     })})}),
       div({style("min-width", "0")},
           {div({cls("settings-account-name"), style("font-size", "1.15rem"), style("font-weight", "700")},
                {props.displayUsername}),
            div({cls("settings-account-email"), style("font-size", "0.85rem"), style("opacity", "0.7")},
                {props.userEmail && !props.userEmail->empty() ? *props.userEmail : std::string("\xE2\x80\x94")})})})};
  if (props.avatarFeedback && !props.avatarFeedback->text.empty())
    profile.push_back(
        p({cls("settings-feedback settings-feedback--error"), role("alert")}, {props.avatarFeedback->text}));

  Children security{h3({cls("settings-card-title")}, {t("settings.user.security_title")})};
  if (!props.showPasswordForm) {
    security.push_back(button({type("button"), cls(accentBtn), style("margin-top", "0.75rem"), disabled(busy),
                               onClick([cb = props.onOpenPasswordForm] {
                                 if (cb) cb();
                               })},
                              {t("settings.user.change_password")}));
  } else {
    // Save is off during sign-out and while a password request is running, which keeps a second
    // click from sending the change twice. The two texts must also satisfy passwordCanSave, so the
    // button follows the typing on each drawing.
    const bool canSave = !busy && !props.isLoadingSecurity && passwordCanSave(props.newPassword, props.confirmPassword);
    security.push_back(div(
        {style("display", "flex"), style("flex-direction", "column"), style("gap", "0.5rem"),
         style("margin-top", "0.75rem")},
        {input({type("password"), cls("settings-field"), attr("autocomplete", "new-password"),
                placeholder(t("settings.user.new_password")), aria("label", t("settings.user.new_password")),
                value(props.newPassword), onInput([cb = props.setNewPassword](Event& e) {
                  if (cb) cb(targetValue(e));
                })}),
         input({type("password"), cls("settings-field"), attr("autocomplete", "new-password"),
                placeholder(t("settings.user.confirm_password")), aria("label", t("settings.user.confirm_password")),
                value(props.confirmPassword), onInput([cb = props.setConfirmPassword](Event& e) {
                  if (cb) cb(targetValue(e));
                })}),
         div({style("display", "flex"), style("gap", "0.5rem")},
             {button({type("button"), cls("settings-btn settings-btn--outline"), disabled(busy),
                      onClick([show = props.setShowPasswordForm, setNew = props.setNewPassword,
                               setConfirm = props.setConfirmPassword] {
                        if (show) show(false);
                        if (setNew) setNew("");
                        if (setConfirm) setConfirm("");
                      })},
                     {t("settings.user.cancel")}),
              button({type("button"), cls(accentBtn), disabled(!canSave), onClick([cb = props.onUpdatePassword] {
                        if (cb) cb();
                      })},
                     {t("settings.user.save")})})}));
  }
  // This message stands outside the form branch on purpose of order: a successful change closes
  // the form, and its confirmation must still be visible afterwards.
  if (!props.feedbackMsg.text.empty())
    security.push_back(p({cls(props.feedbackMsg.type == "success" ? "settings-feedback settings-feedback--success"
                                                                  : "settings-feedback settings-feedback--error"),
                          role("status")},
                         {props.feedbackMsg.text}));

  const std::string surface = props.isAccentTheme ? "settings-card settings-coral-surface" : "settings-card";
  return section(
      {cls("settings-account"), style("display", "flex"), style("flex-direction", "column"), style("gap", "1rem")},
      {div({}, {h2({cls("settings-section-title")}, {t("settings.user.title")}),
                p({cls("settings-section-desc")}, {t("settings.user.section_desc")})}),
       div({cls(surface)}, std::move(profile)), div({cls(surface)}, std::move(security)),
       hr({style("border", "none"), style("border-top", "1px solid rgba(113, 113, 122, 0.25)"), style("margin", "0")}),
       div({}, {button({type("button"),
                        cls(props.isAccentTheme
                                ? "settings-btn settings-btn--danger settings-coral-danger settings-logout-btn"
                                : "settings-btn settings-btn--danger settings-logout-btn"),
                        disabled(busy), onClick([cb = props.onLogout] {
                          if (cb) cb();
                        })},
                       {t("settings.user.logout")})})});
}

// --- the section's state and requests

namespace {

// The user name and avatar from the account's metadata.
async::Future<void> readAccountMetadata(State<AccountMetadata> account) {
  auto read = backend::backendClient().auth().getUser();
  const Result<Json> r = co_await read;
  if (!r || !r.value().is_object()) co_return;
  const Json& user = r.value();
  // Each key is tested with contains before it is read, because operator[] on a const Json must
  // not be given a missing key. Metadata that is absent or not an object counts as an empty
  // object.
  Json meta =
      user.contains("user_metadata") && user["user_metadata"].is_object() ? user["user_metadata"] : Json::object();
  account.update([&](AccountMetadata& a) {
    a.username = meta.contains("username") && meta["username"].is_string() ? meta["username"].get<std::string>() : "";
    std::optional<std::string> avatar;
    if (meta.contains("avatar_url") && meta["avatar_url"].is_string()) avatar = meta["avatar_url"].get<std::string>();
    // The failure mark is lifted only when the address differs, so reading the same broken address
    // again keeps showing the initial and does not retry the image.
    if (avatar != a.avatarUrl) a.avatarImgFailed = false;
    a.avatarUrl = avatar;
  });
}

// The state handles a password change writes to when it finishes. They are passed by value, since
// the coroutine goes on after the click handler that started it has returned.
struct PasswordHandles {
  State<std::string> newPassword, confirmPassword;
  State<Feedback> feedback;
  State<bool> saving, formOpen;
};

// Expects saving to be set already by the caller and clears it last on both outcomes. Success
// empties the fields and closes the form; failure leaves both as they are, so the user can try
// again, and shows the backend's message or a general one when that is empty.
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
  // This must come before signOut: the pending writes still need the session that the next call
  // ends.
  co_await shell::flushPendingWrites();
  auto out = backend::backendClient().auth().signOut();
  const Result<void> r = co_await out;
  // Cleared before the result is looked at, so a failed sign-out makes the buttons usable again.
  // In that case the error goes to the console and the dialog stays open, with no navigation.
  signingOut.set(false);
  if (!r) co_return shell::page::consoleError("signOut:", r.error().message);
  if (onClose) onClose();
  toStart();
}

// What an upload needs from the component. Errors go through showFeedback, which also starts the
// timer that removes them; feedback itself is used only to clear an earlier message at once.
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
  // The chosen file is released as soon as its bytes have been read, before any of the early
  // returns below. A failed read becomes an empty string and goes through the same check as real
  // content.
  dom::releaseChosenFile(chosen);
  const std::string bytes = read.value_or(std::string());
  const AvatarCheck check = checkAvatar(bytes);
  // The returns up to the session check happen before uploading is set, so they have only a
  // message to show and no flag to reset.
  if (!check.errorKey.empty()) co_return h.showFeedback(t(check.errorKey));
  auto userRead = backend::backendClient().auth().getUser();
  const Result<Json> user = co_await userRead;
  const std::string uid = user ? backend::jsonText(user.value(), "id") : std::string();
  if (uid.empty()) co_return h.showFeedback(t("settings.user.avatar_no_session"));
  // Dereferencing type is valid here because checkAvatar leaves errorKey empty only when it found
  // a type.
  const std::string contentType(check.type->contentType);
  // The current time in the name gives a later upload a different path from the earlier ones,
  // which lets the pruning tell the new file from the old. The suffix of the chosen name comes
  // first; the detected type is used only when that suffix is unusable.
  const std::string name =
      avatarFileName(uid, static_cast<std::int64_t>(dom::scheduler().now()), avatarExtension(chosen.name, contentType));
  const std::string path = uid + "/" + name;
  h.uploading.set(true);
  h.feedback.set(std::nullopt);
  // From here on uploading is true, so each early exit must go through fail, which logs the
  // detail, shows a general message and clears the flag. A plain return would leave the file input
  // disabled and the spinner turning.
  auto fail = [&](const std::string& detail) {
    shell::page::consoleError("uploadAvatar:", detail);
    h.showFeedback(t("settings.user.avatar_upload_error"));
    h.uploading.set(false);
  };
  auto upload = backend::backendClient()
                    .storage(std::string(avatarsBucket))
                    .upload(path, bytes, contentType, backend::UploadOptions{"3600"});
  const Result<Json> up = co_await upload;
  if (!up) co_return fail(shell::formatErrorMessage(up.error()));
  const std::string publicUrl = backend::backendClient().storage(std::string(avatarsBucket)).getPublicUrl(path);
  auto updating = backend::backendClient().auth().updateUser(Json{{"data", {{"avatar_url", publicUrl}}}});
  const Result<Json> updated = co_await updating;
  if (!updated) co_return fail(shell::formatErrorMessage(updated.error()));
  // The address the account reports back is preferred over the one just sent, so the state, the
  // profile row and the presence message below all carry the same value. Without a string in the
  // answer, the sent address stands.
  std::string address = publicUrl;
  if (updated.value().is_object() && updated.value().contains("user_metadata") &&
      updated.value()["user_metadata"].is_object() && updated.value()["user_metadata"].contains("avatar_url") &&
      updated.value()["user_metadata"]["avatar_url"].is_string())
    address = updated.value()["user_metadata"]["avatar_url"].get<std::string>();
  h.account.update([&](AccountMetadata& a) {
    if (a.avatarUrl != address) a.avatarImgFailed = false;
    a.avatarUrl = address;
  });
  auto syncing = backend::backendClient()
                     .from("profiles")
                     .update(Json{{"avatar_url", address}})
                     .eq("id", uid)
                     .select("id")
                     .execRequiringRows();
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

struct AccountSettingsProps {
  std::optional<std::string> userEmail;
  bool shown = false;
  bool accent = false;
  std::function<void()> onClose;
};

// Owns the section's state and stays in place while the dialog is hidden. The hooks are all called
// above the early return for a hidden dialog, so they run in the same order on each drawing; a new
// hook belongs above that return too.
Element AccountSettings(const AccountSettingsProps& p) {
  auto t = i18n::useTranslation();
  auto account = useState(AccountMetadata{});
  auto isUploadingAvatar = useState(false);
  auto avatarFeedback = useState(std::optional<Feedback>());
  auto signingOut = useState(false);
  auto showPasswordForm = useState(false);
  auto newPassword = useState(std::string());
  auto confirmPassword = useState(std::string());
  auto feedbackMsg = useState(Feedback{});
  auto isLoadingSecurity = useState(false);
  auto& avatarTimer = useRef<std::shared_ptr<async::Timeout>>();
  // Created on the first drawing only and kept in the ref. The callbacks share ownership of this
  // one timer, so a message and the final cleanup act on the same object.
  if (!avatarTimer.current) avatarTimer.current = std::make_shared<async::Timeout>();

  // The name and picture are read at the dialog's opening and again on each entry.
  auto& readOnce = useRef(false);
  useEffect(
      [shown = p.shown, account, &readOnce] {
        // The first run reads even when the section is hidden; later runs read only when shown has
        // turned true. Mounted hidden, opened and then closed, it reads, reads again and skips.
        if (!readOnce.current || shown) readAccountMetadata(account);
        readOnce.current = true;
      },
      deps(p.shown));

  auto avatarTimerPtr = avatarTimer.current;
  // Shows an avatar error and lets the timer take it away after 4800 on the scheduler's clock.
  // Errors from before and during an upload both arrive here.
  auto showAvatarFeedback = useEvent([avatarFeedback, avatarTimerPtr](const std::string& text) {
    avatarFeedback.set(Feedback{"error", text});
    avatarTimerPtr->start(dom::scheduler(), 4800, [avatarFeedback] { avatarFeedback.set(std::nullopt); });
  });
  // The avatar feedback's timer ends with the dialog.
  useEffect([avatarTimerPtr] { return Cleanup([avatarTimerPtr] { avatarTimerPtr->cancel(); }); }, deps());

  auto uploadAvatar = useEvent([t, account, isUploadingAvatar, avatarFeedback, showAvatarFeedback](dom::Event& e) {
    // The file must be taken from the event before the input is reset on the next line. When
    // nothing was chosen, the handler stops without touching the state.
    std::optional<dom::ChosenFile> file = dom::chosenFile(e);
    dom::resetFileInput(e.target());  // the same file may be chosen again
    if (!file) return;
    uploadAvatarFile(*file, t,
                     AvatarHandles{account, isUploadingAvatar, avatarFeedback,
                                   [showAvatarFeedback](const std::string& text) { showAvatarFeedback(text); }});
  });
  auto onUpdatePassword = useEvent([t, newPassword, confirmPassword, feedbackMsg, isLoadingSecurity, showPasswordForm] {
    const std::string pw = *newPassword;
    // This counts bytes while the Save button counts characters. A character takes at least one
    // byte, so whatever the button lets through also passes here.
    if (pw.size() < 6) return;
    if (pw != *confirmPassword) return feedbackMsg.set(Feedback{"error", t("settings.user.pass_mismatch")});
    // The flag is set before the request starts, which disables Save, and changePassword clears
    // it. Its Future is not kept, so the outcome is known only through the handles passed to it.
    isLoadingSecurity.set(true);
    feedbackMsg.set(Feedback{});
    changePassword(pw, t,
                   PasswordHandles{newPassword, confirmPassword, feedbackMsg, isLoadingSecurity, showPasswordForm});
  });
  auto navigate = router::useNavigate();
  auto onLogout = useEvent([signingOut, onClose = p.onClose, navigate] {
    // Setting the flag first disables the section's buttons and file input for the whole flush and
    // sign-out. On success the dialog is closed before the start page is opened.
    signingOut.set(true);
    signOutAndLeave(signingOut, onClose, [navigate] { navigate("/", {}); });
  });

  // A hidden section draws nothing, but its state remains, so an upload or password change under
  // way can still report its result.
  if (!p.shown) return Element();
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
  ap.isAccentTheme = p.accent;
  ap.showPasswordForm = *showPasswordForm;
  // The form opens with empty fields and no message left from an earlier attempt; all three are
  // cleared before it is shown.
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
  return component(AccountSection, std::move(ap));
}

}  // namespace

OwnSection accountSettingsSection() {
  return {"usuario",
          [](const OwnSectionContext& c) {
            // The shown flag is passed on as a prop, so the component itself decides to draw
            // nothing when hidden and can read the account again when the flag turns true.
            return component(AccountSettings,
                             AccountSettingsProps{c.shared.userEmail, c.shared.shown, c.shared.accentTheme, c.onClose});
          },
          true};
}

}  // namespace mirelo::settings
