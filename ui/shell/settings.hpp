#pragma once
// Fixed texts and build settings of the shell.
#include "common/version.hpp"

namespace mirelo::shell {

inline constexpr const char* kProductName = "Mirelo Studio";
inline constexpr const char* kVersionText = "v" MIRELO_VERSION;

#ifndef MIRELO_TERMS_URL
#define MIRELO_TERMS_URL "https://mirelo.studio/terms"
#endif
#ifndef MIRELO_PRIVACY_URL
#define MIRELO_PRIVACY_URL "https://mirelo.studio/privacy"
#endif
inline constexpr const char* kTermsUrl = MIRELO_TERMS_URL;
inline constexpr const char* kPrivacyUrl = MIRELO_PRIVACY_URL;

}  // namespace mirelo::shell
