#include "platform/bridge/bridge.hpp"

#include <cstdio>
#include <utility>

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#endif

namespace mirelo::bridge {

namespace {

Transport* g_override = nullptr;

Error noHost() { return Error{"the desktop host is not available", kNoHostCode, "", ""}; }

template <typename T>
async::Future<Result<T>> failed(Error error) {
  return async::Future<Result<T>>::ready(Result<T>(std::move(error)));
}

// Maps an answer to a typed result; a failure passes through as it is.
template <typename T, typename Fn>
async::Future<Result<T>> mapAnswer(async::Future<Answer> answer, Fn fn) {
  async::Promise<Result<T>> p;
  answer.then([p, fn](const Answer& a) {
    if (!a.ok()) {
      p.resolve(Result<T>(a.error()));
    } else {
      p.resolve(fn(a.value()));
    }
  });
  return p.future();
}

async::Future<Result<void>> done(async::Future<Answer> answer) {
  return mapAnswer<void>(std::move(answer), [](const Json&) { return Result<void>(); });
}

Json windowArgs(Json extra = Json::object()) {
  extra["label"] = transport().windowLabel();
  return extra;
}

std::optional<std::string> optionalText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void setTransport(Transport* t) { g_override = t; }

namespace {
std::function<void(const std::string&)>& logSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void setLogSink(std::function<void(const std::string& line)> sink) { logSink() = std::move(sink); }

void logError(std::string_view prefix, const Error& error) {
  if (logSink()) {
    logSink()(std::string(prefix) + " " + error.message);
    return;
  }
#ifdef __EMSCRIPTEN__
  emscripten::val::global("console").call<void>("error", emscripten::val(std::string(prefix)),
                                                emscripten::val(error.message));
#else
  std::fprintf(stderr, "%.*s %s\n", static_cast<int>(prefix.size()), prefix.data(), error.message.c_str());
#endif
}

Transport& defaultTransport();

Transport& transport() { return g_override ? *g_override : defaultTransport(); }

bool isDesktopHost() { return transport().available(); }

async::Future<Answer> invoke(std::string_view command, Json args, Headers headers) {
  Transport& t = transport();
  if (!t.available()) return failed<Json>(noHost());
  async::Promise<Answer> p;
  t.invoke(command, args, headers, [p](Answer a) { p.resolve(std::move(a)); });
  return p.future();
}

async::Future<Answer> invokeBytes(std::string_view command, std::vector<std::uint8_t> body, Headers headers) {
  Transport& t = transport();
  if (!t.available()) return failed<Json>(noHost());
  async::Promise<Answer> p;
  t.invokeBytes(command, body, headers, [p](Answer a) { p.resolve(std::move(a)); });
  return p.future();
}

std::vector<Json> ChannelOrder::receive(const Json& payload) {
  std::vector<Json> ready;
  if (m_finished || !payload.is_object()) return ready;
  auto index = payload.find("index");
  if (index == payload.end() || !index->is_number_integer()) return ready;
  if (!index->is_number_unsigned() && index->get<std::int64_t>() < 0) return ready;
  const std::uint64_t i = index->get<std::uint64_t>();
  auto end = payload.find("end");
  if (end != payload.end() && end->is_boolean() && end->get<bool>()) {
    if (!m_end) m_end = i;
  } else if (i >= m_next && (!m_end || i < *m_end)) {
    auto message = payload.find("message");
    m_early.emplace(i, message == payload.end() ? Json() : *message);
  }
  for (auto it = m_early.find(m_next); it != m_early.end(); it = m_early.find(m_next)) {
    ready.push_back(std::move(it->second));
    m_early.erase(it);
    ++m_next;
  }
  if (m_end && m_next >= *m_end) {
    m_finished = true;
    m_early.clear();
  }
  return ready;
}

struct Channel::Shared {
  std::function<void(const Json&)> onMessage;
  ChannelOrder order;
  std::uint32_t id = 0;
  bool registered = false;
};

Channel::Channel(std::function<void(const Json& message)> onMessage) : m_shared(std::make_shared<Shared>()) {
  m_shared->onMessage = std::move(onMessage);
  Transport& t = transport();
  if (!t.available()) return;
  std::weak_ptr<Shared> weak = m_shared;
  m_shared->id = t.registerChannel([weak](const Json& payload) {
    auto shared = weak.lock();
    if (!shared) return;
    for (const Json& m : shared->order.receive(payload)) shared->onMessage(m);
    if (shared->order.finished() && shared->registered) {
      shared->registered = false;
      transport().unregisterChannel(shared->id);
    }
  });
  m_shared->registered = true;
}

Channel::~Channel() {
  if (m_shared->registered) transport().unregisterChannel(m_shared->id);
}

std::string Channel::argument() const {
  if (!m_shared->id) return {};
  return "__CHANNEL__:" + std::to_string(m_shared->id);
}

bool Channel::finished() const { return m_shared->order.finished(); }

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void message(std::string_view text) { invoke("plugin:dialog|message", Json{{"message", std::string(text)}}); }

async::Future<Result<bool>> ask(std::string_view message, const AskOptions& o) {
  Json args{{"message", std::string(message)},
            {"title", o.title},
            {"kind", o.kind},
            {"yesButtonLabel", o.yesButtonLabel},
            {"noButtonLabel", o.noButtonLabel}};
  return mapAnswer<bool>(invoke("plugin:dialog|ask", std::move(args)),
                         [](const Json& v) { return Result<bool>(v.is_boolean() && v.get<bool>()); });
}

async::Future<Result<std::optional<std::string>>> saveDialog(std::string_view defaultPath,
                                                             const std::vector<FileFilter>& filters) {
  Json list = Json::array();
  for (const FileFilter& f : filters) list.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  Json args{{"options", Json{{"defaultPath", std::string(defaultPath)}, {"filters", list}}}};
  using Chosen = std::optional<std::string>;
  return mapAnswer<Chosen>(invoke("plugin:dialog|save", std::move(args)), [](const Json& v) {
    return Result<Chosen>(v.is_string() ? Chosen(v.get<std::string>()) : Chosen());
  });
}

async::Future<Result<void>> writeFile(std::string_view path, std::vector<std::uint8_t> bytes) {
  return done(invokeBytes("plugin:fs|write_file", std::move(bytes), Headers{{"path", percentEncode(path)}}));
}

async::Future<Result<void>> setFullscreen(bool value) {
  return done(invoke("plugin:window|set_fullscreen", windowArgs(Json{{"value", value}})));
}
async::Future<Result<bool>> isMaximized() {
  return mapAnswer<bool>(invoke("plugin:window|is_maximized", windowArgs()),
                         [](const Json& v) { return Result<bool>(v.is_boolean() && v.get<bool>()); });
}
async::Future<Result<void>> maximize() { return done(invoke("plugin:window|maximize", windowArgs())); }
async::Future<Result<void>> unmaximize() { return done(invoke("plugin:window|unmaximize", windowArgs())); }
async::Future<Result<void>> center() { return done(invoke("plugin:window|center", windowArgs())); }
async::Future<Result<void>> setSize(double width, double height) {
  Json size{{"Logical", Json{{"width", width}, {"height", height}}}};
  return done(invoke("plugin:window|set_size", windowArgs(Json{{"value", size}})));
}

async::Future<Result<std::optional<UpdateInfo>>> checkUpdate() {
  using Offer = std::optional<UpdateInfo>;
  return mapAnswer<Offer>(invoke("plugin:updater|check"), [](const Json& v) -> Result<Offer> {
    if (v.is_null()) return Offer();
    auto rid = v.is_object() ? v.find("rid") : v.end();
    if (!v.is_object() || rid == v.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 0)
      return Error{"unexpected update answer", "", "", ""};
    UpdateInfo info;
    info.rid = rid->get<std::uint32_t>();
    info.currentVersion = optionalText(v, "currentVersion").value_or("");
    info.version = optionalText(v, "version").value_or("");
    info.date = optionalText(v, "date");
    info.body = optionalText(v, "body");
    info.rawJson = v.contains("rawJson") ? v["rawJson"] : Json();
    return Offer(std::move(info));
  });
}

async::Future<Result<void>> downloadAndInstall(std::uint32_t rid, Channel* onEvent) {
  // The host needs a channel argument; without a handler one that drops everything is used.
  auto sink = onEvent ? nullptr : std::make_shared<Channel>([](const Json&) {});
  Channel& channel = onEvent ? *onEvent : *sink;
  auto answer = invoke("plugin:updater|download_and_install", Json{{"onEvent", channel.argument()}, {"rid", rid}});
  return mapAnswer<void>(std::move(answer), [sink](const Json&) { return Result<void>(); });
}

async::Future<Result<void>> relaunch() { return done(invoke("plugin:process|restart", Json())); }

async::Future<Result<void>> closeResource(std::uint32_t rid) {
  return done(invoke("plugin:resources|close", Json{{"rid", rid}}));
}

async::Future<Result<void>> shellOpen(std::string_view path) {
  return done(invoke("plugin:shell|open", Json{{"path", std::string(path)}}));
}

async::Future<Result<void>> openUrl(std::string_view url) {
  return done(invoke("plugin:opener|open_url", Json{{"url", std::string(url)}}));
}

}  // namespace mirelo::bridge
