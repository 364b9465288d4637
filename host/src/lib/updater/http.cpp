/*
 * Performs one blocking HTTPS GET with libcurl and collects the whole body in memory. httpGet sets
 * up a Transfer on its own stack and hands it to onData, which curl calls for each piece received;
 * announce reports the length once before the first progress chunk. An answer with an error status
 * is still returned as a response, so callers have to look at its status; an Error means that the
 * transfer itself failed or grew too large.
 */
#include "http.hpp"

#include <curl/curl.h>

namespace mirelo::host::updater {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpOptions* options = nullptr;
  const HttpProgress* progress = nullptr;
  HttpResponse response;
  bool announced = false;
  bool tooLarge = false;
};

bool success(long status) { return status >= 200 && status < 300; }

// Both onData and the end of httpGet call this; the flag keeps the started callback to one call.
// Curl reports -1 for an unknown length, which becomes nullopt.
void announce(Transfer& t) {
  if (t.announced) return;
  t.announced = true;
  if (!t.progress->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.progress->started(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Checked before the insert, so the body never exceeds maxBytes. Returning 0 makes curl abort
  // with a general write error; tooLarge keeps the real reason.
  if (t.response.body.size() + n > t.options->maxBytes) {
    t.tooLarge = true;
    return 0;
  }
  t.response.body.insert(t.response.body.end(), data, data + n);
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // The body of an error answer is collected too, but does not count as download progress.
  if (success(status)) {
    announce(t);
    if (t.progress->chunk) t.progress->chunk(n);
  }
  return n;
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const HttpOptions& options, const HttpProgress& progress) {
  // A function-local static runs the global set-up once, even when several threads make the first
  // request together.
  static const bool globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!globalReady) return Error{"the network library could not start"};
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error{"the network library could not start"};
  Transfer t;
  t.curl = curl;
  t.options = &options;
  t.progress = &progress;

  curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  // Refuses an answer whose announced length is too large before its body arrives; onData covers
  // answers that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  // An empty successful answer never reaches onData, so started is reported here.
  if (rc == CURLE_OK && success(t.response.status)) announce(t);
  // Curl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error{"the answer of " + url + " is larger than allowed"};
  }
  if (rc != CURLE_OK) return Error{std::string("request to ") + url + " failed: " + curl_easy_strerror(rc)};
  return std::move(t.response);
}

}  // namespace mirelo::host::updater
