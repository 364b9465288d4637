#include "platform/backend/storage.hpp"
#include "platform/i18n/use_translation.hpp"
#include "settings/account.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"

namespace mirelo::settings {

using namespace ui;

Element AccountSection(const AccountSectionProps& props) {
  auto t = i18n::useTranslation();
  const bool busy = props.signingOut;
  const std::string accentBtn = props.isAccentTheme ? "settings-btn settings-coral-btn" : "settings-btn";

  Element face;
  if (props.profileAvatarUrl && !props.profileAvatarUrl->empty() && !props.avatarImgFailed) {
    face = img({cls("settings-avatar-img"), src(backend::shownFileAddress(*props.profileAvatarUrl)), alt(""), on("error", [cb = props.onAvatarImgError] {
                  if (cb) cb();
                })});
  } else if (props.userEmail && !props.userEmail->empty()) {
    face = span({cls("settings-avatar-initial")}, {props.avatarInitial.empty() ? "?" : props.avatarInitial});
  } else {
    face = icons::icon(icons::user, 30);
  }
  Element cover = props.isUploadingAvatar
                      ? span({cls("settings-avatar-busy"), aria("busy", "true")}, {icons::icon(icons::loader, 22, "settings-spin")})
                      : span({cls("settings-avatar-hover")},
                             {icons::icon(icons::camera, 16), span({}, {t("settings.user.avatar_change")})});

  Children profile{
      div({style("display", "flex"), style("align-items", "center"), style("gap", "1rem")},
          {label({cls("settings-avatar"), htmlFor("settings-user-avatar-input")},
                 {std::move(face), std::move(cover),
                  input({type("file"), id("settings-user-avatar-input"), cls("settings-visually-hidden"), attr("accept", "image/*"),
                         disabled(props.isUploadingAvatar || busy), aria("label", t("settings.user.avatar_aria")),
                         onChange([cb = props.onUploadAvatar](Event& e) {
                           if (cb) cb(e);
                         })})}),
           div({style("min-width", "0")},
               {div({cls("settings-account-name"), style("font-size", "1.15rem"), style("font-weight", "700")},
                    {props.displayUsername}),
                div({cls("settings-account-email"), style("font-size", "0.85rem"), style("opacity", "0.7")},
                    {props.userEmail && !props.userEmail->empty() ? *props.userEmail : std::string("\xE2\x80\x94")})})})};
  if (props.avatarFeedback && !props.avatarFeedback->text.empty())
    profile.push_back(p({cls("settings-feedback settings-feedback--error"), role("alert")}, {props.avatarFeedback->text}));

  Children security{h3({cls("settings-card-title")}, {t("settings.user.security_title")})};
  if (!props.showPasswordForm) {
    security.push_back(button({type("button"), cls(accentBtn), style("margin-top", "0.75rem"), disabled(busy),
                               onClick([cb = props.onOpenPasswordForm] {
                                 if (cb) cb();
                               })},
                              {t("settings.user.change_password")}));
  } else {
    const bool canSave = !busy && !props.isLoadingSecurity && passwordCanSave(props.newPassword, props.confirmPassword);
    security.push_back(div(
        {style("display", "flex"), style("flex-direction", "column"), style("gap", "0.5rem"), style("margin-top", "0.75rem")},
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
                        cls(props.isAccentTheme ? "settings-btn settings-btn--danger settings-coral-danger settings-logout-btn"
                                                : "settings-btn settings-btn--danger settings-logout-btn"),
                        disabled(busy), onClick([cb = props.onLogout] {
                          if (cb) cb();
                        })},
                       {t("settings.user.logout")})})});
}

Element ContactSection(const ContactSectionProps& props) {
  auto t = i18n::useTranslation();
  const bool busy = props.contactSubmitting;
  const std::string surface = props.isAccentTheme ? "settings-card settings-coral-surface" : "settings-card";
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
               e.preventDefault();
               if (cb) cb(e);
             })},
            {fieldLabel("settings-contact-subject", t("settings.contact.subject_label")),
             input({type("text"), id("settings-contact-subject"), cls("settings-field"), attr("autocomplete", "off"),
                    placeholder(t("settings.contact.subject_placeholder")), value(props.contactSubject), disabled(busy),
                    onInput([cb = props.setContactSubject](Event& e) {
                      if (cb) cb(targetValue(e));
                    })}),
             fieldLabel("settings-contact-body", t("settings.contact.body_label")),
             textarea({id("settings-contact-body"), cls("settings-field"), attr("rows", "5"), style("min-height", "7.5rem"),
                       style("resize", "vertical"), placeholder(t("settings.contact.body_placeholder")),
                       value(props.contactBody), disabled(busy), onInput([cb = props.setContactBody](Event& e) {
                         if (cb) cb(targetValue(e));
                       })}),
             span({style("display", "block"), style("font-size", "0.85rem"), style("font-weight", "600"),
                   style("margin", "0.75rem 0 0.3rem")},
                  {t("settings.contact.attachment_label")}),
             div({style("display", "flex"), style("align-items", "center"), style("gap", "0.75rem")},
                 {label({cls(busy ? "settings-btn settings-btn--outline settings-btn--disabled" : "settings-btn settings-btn--outline"),
                         htmlFor("settings-contact-file"), aria("disabled", busy ? "true" : "false")},
                        {t("settings.contact.browse")}),
                  input({type("file"), id("settings-contact-file"), cls("settings-visually-hidden"), props.contactFileInputRef ? ref(*props.contactFileInputRef) : Prop{},
                         disabled(busy), aria("label", t("settings.contact.attachment_label")),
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

}  // namespace mirelo::settings
