/*
 * Draws the contact form and sends what it holds as a support ticket. ContactSettings owns the
 * state, checks the input on submit and starts sendSupportTicket, a coroutine that reads the
 * session, uploads an attachment if there is one and then inserts the ticket row. ContactSection
 * only renders the props it is given and reports edits back through callbacks. The submitting flag
 * ties them together: it is raised before the request starts, disables the fields while it is up,
 * and is lowered on each way out of the coroutine.
 */
#include <memory>

#include "common/text.hpp"
#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/file_input.hpp"
#include "platform/i18n/use_translation.hpp"
#include "settings/account.hpp"
#include "settings/sections.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;

// Controlled form without state of its own: the shown values come from props, and an edit appears
// once the owner has stored it and rendered again. The file input is visually hidden, and the
// Browse label opens it through htmlFor, so that label and the input must keep the same id.
Element ContactSection(const ContactSectionProps& props) {
  auto t = i18n::useTranslation();
  // While a request runs, the fields, the file input and the send button are disabled, so what is
  // on screen stays what was sent.
  const bool busy = props.contactSubmitting;
  const std::string surface = props.isAccentTheme ? "settings-card settings-coral-surface" : "settings-card";
  // forId must equal the id of the field that follows, or clicking the label no longer focuses it.
  // The attachment caption is a plain span because the Browse button is already that input's
  // label.
  auto fieldLabel = [](const char* forId, std::string text) {
    return label({htmlFor(forId), style("display", "block"), style("font-size", "0.85rem"), style("font-weight", "600"),
                  style("margin", "0.75rem 0 0.3rem")},
                 {std::move(text)});
  };
  return section(
      {cls("settings-contact"), style("display", "flex"), style("flex-direction", "column"), style("gap", "1rem")},
      {div({}, {h2({cls("settings-section-title")}, {t("settings.contact.title")}),
                p({cls("settings-section-desc")}, {t("settings.contact.description")})}),
       form({cls(surface), attr("novalidate", ""), onSubmit([cb = props.onSubmit](Event& e) {
               // Stops the browser's own form submission, which would load a new page and drop the
               // draft. With novalidate set, the checks for empty fields happen in
               // ContactSettings.
               e.preventDefault();
               // The callbacks are optional here: calling an empty std::function would throw.
               if (cb) cb(e);
             })},
            {fieldLabel("settings-contact-subject", t("settings.contact.subject_label")),
             input({type("text"), id("settings-contact-subject"), cls("settings-field"), attr("autocomplete", "off"),
                    placeholder(t("settings.contact.subject_placeholder")), value(props.contactSubject), disabled(busy),
                    onInput([cb = props.setContactSubject](Event& e) {
                      if (cb) cb(targetValue(e));
                    })}),
             fieldLabel("settings-contact-body", t("settings.contact.body_label")),
             textarea({id("settings-contact-body"), cls("settings-field"), attr("rows", "5"),
                       style("min-height", "7.5rem"), style("resize", "vertical"),
                       placeholder(t("settings.contact.body_placeholder")), value(props.contactBody), disabled(busy),
                       onInput([cb = props.setContactBody](Event& e) {
                         if (cb) cb(targetValue(e));
                       })}),
             span({style("display", "block"), style("font-size", "0.85rem"), style("font-weight", "600"),
                   style("margin", "0.75rem 0 0.3rem")},
                  {t("settings.contact.attachment_label")}),
             div({style("display", "flex"), style("align-items", "center"), style("gap", "0.75rem")},
                 {label({cls(busy ? "settings-btn settings-btn--outline settings-btn--disabled"
                                  : "settings-btn settings-btn--outline"),
                         htmlFor("settings-contact-file"), aria("disabled", busy ? "true" : "false")},
                        {t("settings.contact.browse")}),
                  input({type("file"), id("settings-contact-file"), cls("settings-visually-hidden"),
                         props.contactFileInputRef ? ref(*props.contactFileInputRef) : Prop{}, disabled(busy),
                         aria("label", t("settings.contact.attachment_label")),
                         onChange([cb = props.onChooseAttachment](Event& e) {
                           if (cb) cb(e);
                         })}),
                  span({cls("settings-file-name")},
                       {props.contactAttachment ? props.contactAttachment->name : std::string()})}),
             div({style("margin-top", "1rem")},
                 {button({type("submit"), cls(props.isAccentTheme ? "settings-btn settings-coral-btn" : "settings-btn"),
                          disabled(busy)},
                         {busy ? t("settings.contact.sending") : t("settings.contact.send")})})})});
}

// --- the form's state and request

namespace {

// What the coroutine needs to report back to the form. It is passed by value, as are the texts and
// the attachment, because the coroutine goes on after the submit handler has returned and
// references to the handler's locals would dangle. fileInput is the node id as it was at submit
// time.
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
  // Empty in three cases: the session read failed, nobody is signed in, or the session has no user
  // id. All three end with the same no-session message, before anything is uploaded.
  const std::string uid = session && session.value() ? session.value()->userId() : std::string();
  if (uid.empty()) {
    h.showToast(false, t("settings.contact.error_no_session"));
    co_return h.submitting.set(false);
  }
  // Shared exit for failures after the session check: the detail goes to the console, the user
  // sees a generic message and the form is enabled again. It leaves subject, body and attachment
  // untouched, so the user can retry.
  auto fail = [&](const std::string& detail) {
    shell::page::consoleError("support_tickets:", detail);
    h.showToast(false, t("settings.contact.error_generic"));
    h.submitting.set(false);
  };
  // Stays a JSON null when there is no attachment, so the inserted row carries null rather than an
  // empty string.
  Json attachmentUrl = nullptr;
  if (attachment) {
    const dom::ChosenFile file{attachment->handle, attachment->name, attachment->type, attachment->size};
    auto reading = dom::readChosenFile(file);
    const std::optional<std::string> bytes = co_await reading;
    if (!bytes) co_return fail("the attachment could not be read");
    // The path combines the user id, the current time as a whole number and the file name. It is
    // kept in a local because the upload and the public URL must use the same one.
    const std::string path =
        supportAttachmentPath(uid, static_cast<std::int64_t>(dom::scheduler().now()), attachment->name);
    // The type can be empty when it is not known for the chosen file; the generic binary type is
    // sent instead.
    const std::string contentType = attachment->type.empty() ? "application/octet-stream" : attachment->type;
    auto upload =
        backend::backendClient().storage(std::string(supportAttachmentsBucket)).upload(path, *bytes, contentType);
    const Result<Json> up = co_await upload;
    // The upload comes before the insert because the row stores the file's URL. A failed upload
    // ends here, so no ticket is created that lacks its attachment.
    if (!up) co_return fail(shell::formatErrorMessage(up.error()));
    attachmentUrl = backend::backendClient().storage(std::string(supportAttachmentsBucket)).getPublicUrl(path);
  }
  auto inserting =
      backend::backendClient()
          .from("support_tickets")
          .insert(Json{{"user_id", uid}, {"subject", subject}, {"message", message}, {"attachment_url", attachmentUrl}})
          .select("id")
          .execRequiringRows();
  // Success is reported only after this result is in; an error leaves through fail() with the
  // draft still in place.
  const Result<Json> r = co_await inserting;
  if (!r) co_return fail(shell::formatErrorMessage(r.error()));
  // From here on the ticket is stored, so the draft can go. The attachment used below is the
  // coroutine's own copy, which stays valid while the form's state is cleared.
  h.subject.set("");
  h.body.set("");
  if (attachment)
    dom::releaseChosenFile(dom::ChosenFile{attachment->handle, attachment->name, attachment->type, attachment->size});
  h.attachment.set(std::nullopt);
  // Clearing the state does not empty the file input itself. A browser input that still holds the
  // old file fires no change event when the same file is picked again.
  dom::resetFileInput(h.fileInput);
  h.showToast(true, t("settings.contact.success"));
  h.submitting.set(false);
}

struct ContactSettingsProps {
  bool shown = false;
  bool accent = false;
  std::function<void(bool, const std::string&)> showToast;
};

// Keeps the draft and the submitting flag, and wires them to ContactSection. The hooks run before
// the check of `shown`, so each render calls them in the same order whether or not the section is
// visible.
Element ContactSettings(const ContactSettingsProps& p) {
  auto t = i18n::useTranslation();
  auto contactSubject = useState(std::string());
  auto contactBody = useState(std::string());
  auto contactAttachment = useState(std::optional<ContactAttachment>());
  auto contactSubmitting = useState(false);
  NodeRef& contactFileInputRef = useRef<dom::NodeId>();

  auto onContactSubmit = useEvent([t, contactSubject, contactBody, contactAttachment, contactSubmitting,
                                   showToast = p.showToast, &contactFileInputRef](dom::Event&) {
    // Ignores a second submit while a request is running, which would otherwise create a second
    // ticket.
    if (*contactSubmitting) return;
    // Works on trimmed copies and leaves the typed text alone: "  Hi " is sent as "Hi", while a
    // subject of three spaces becomes empty and is refused below.
    const std::string subject = trimText(*contactSubject, SpaceSet::Ascii);
    const std::string message = trimText(*contactBody, SpaceSet::Ascii);
    if (subject.empty() || message.empty()) return showToast(false, t("settings.contact.error_required"));
    // Copied once, so the size check and the request look at the same file. A file of exactly
    // supportAttachmentMaxBytes passes; one byte more is refused.
    const std::optional<ContactAttachment> attachment = *contactAttachment;
    // The bucket refuses larger files: nothing is sent and everything typed stays.
    if (attachment && attachment->size > supportAttachmentMaxBytes)
      return showToast(false, t("settings.contact.error_attachment_too_large"));
    // Raised before the coroutine starts, so that its own set(false) comes later even if it ends
    // quickly. The other way round, the form could stay disabled.
    contactSubmitting.set(true);
    sendSupportTicket(subject, message, attachment, t,
                      ContactHandles{contactSubject, contactBody, contactAttachment, contactSubmitting, showToast,
                                     contactFileInputRef.current});
  });
  auto onChooseAttachment = useEvent([contactAttachment](dom::Event& e) {
    std::optional<dom::ChosenFile> file = dom::chosenFile(e);
    // No file in the event leaves an earlier attachment as it was.
    if (!file) return;
    // Releases the file being replaced before its handle is overwritten in the state, after which
    // nothing here could name it. The handle alone is filled in; the other fields are blank.
    if (*contactAttachment) dom::releaseChosenFile(dom::ChosenFile{(*contactAttachment)->handle, "", "", 0});
    contactAttachment.set(ContactAttachment{file->handle, file->name, file->type, file->size});
  });

  // Draws nothing while another section is shown, but only after the hooks above have run.
  if (!p.shown) return Element();
  ContactSectionProps cp;
  cp.contactSubject = *contactSubject;
  cp.setContactSubject = [contactSubject](std::string v) { contactSubject.set(std::move(v)); };
  cp.contactBody = *contactBody;
  cp.setContactBody = [contactBody](std::string v) { contactBody.set(std::move(v)); };
  cp.contactAttachment = *contactAttachment;
  cp.onChooseAttachment = [onChooseAttachment](dom::Event& e) { onChooseAttachment(e); };
  // Passed as a pointer so that the rendered input fills in the ref held here; the submit handler
  // reads the node id from it for the later reset.
  cp.contactFileInputRef = &contactFileInputRef;
  cp.contactSubmitting = *contactSubmitting;
  cp.onSubmit = [onContactSubmit](dom::Event& e) { onContactSubmit(e); };
  cp.isAccentTheme = p.accent;
  return component(ContactSection, std::move(cp));
}

}  // namespace

// Describes the section to the dialog: its id and a function that builds ContactSettings from the
// shared context. The props are filled by position, so their order must follow the fields of
// ContactSettingsProps.
OwnSection contactSettingsSection() {
  return {"contacto",
          [](const OwnSectionContext& c) {
            return component(ContactSettings,
                             ContactSettingsProps{c.shared.shown, c.shared.accentTheme, c.shared.showToast});
          },
          true};
}

}  // namespace mirelo::settings
