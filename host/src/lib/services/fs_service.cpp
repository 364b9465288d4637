#include "fs_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>
#include <optional>

#include "services.hpp"
#include "common/utf8.hpp"

namespace mirelo::host {
namespace {

std::optional<std::string> header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) == name[i];
    }
    if (same) return value;
  }
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class FsService final : public Service {
 public:
  explicit FsService(FsScope& scope) : m_scope(scope) {}
  std::string_view name() const override { return "fs"; }
  void handle(const CommandRequest& request, Reply reply) override {
    if (request.command != "write_file") {
      reply.error("Command " + request.key + " not found");
      return;
    }
    auto written = writeFileCommand(request, m_scope);
    if (written) {
      reply.ok(nullptr);
    } else {
      reply.error(written.error().message);
    }
  }

 private:
  FsScope& m_scope;
};

}  // namespace

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

Result<std::vector<std::uint8_t>> writeBody(const CommandRequest& request) {
  if (request.args.is_null()) return request.rawBody;
  Error unexpected{"unexpected invoke body"};
  if (!request.args.is_array()) return unexpected;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(request.args.size());
  for (const auto& item : request.args) {
    // Only whole numbers 0..255 are bytes; 3.5, -1, 256, "7" or true are not.
    if (item.is_number_unsigned()) {
      auto v = item.get<std::uint64_t>();
      if (v > 255) return unexpected;
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else if (item.is_number_integer()) {
      auto v = item.get<std::int64_t>();
      if (v < 0 || v > 255) return unexpected;
      bytes.push_back(static_cast<std::uint8_t>(v));
    } else {
      return unexpected;
    }
  }
  return bytes;
}

Result<std::string> writePath(const std::map<std::string, std::string>& headers) {
  auto raw = header(headers, "path");
  if (!raw) return Error{"missing file path"};
  std::string decoded = percentDecode(*raw);
  if (!utf8::isValid(decoded)) return Error{"path is not a valid UTF-8"};
  return decoded;
}

WriteOptions writeOptions(const std::map<std::string, std::string>& headers) {
  WriteOptions options;
  auto raw = header(headers, "options");
  if (!raw) return options;
  auto json = nlohmann::json::parse(*raw, nullptr, false);
  if (!json.is_object()) return options;
  auto flag = [&](const char* key, bool& out) {
    auto it = json.find(key);
    if (it != json.end() && it->is_boolean()) out = it->get<bool>();
  };
  flag("append", options.append);
  flag("create", options.create);
  flag("createNew", options.createNew);
  return options;
}

Result<void> writeFileCommand(const CommandRequest& request, const FsScope& scope) {
  auto body = writeBody(request);
  if (!body) return body.error();
  auto path = writePath(request.headers);
  if (!path) return path.error();
  WriteOptions options = writeOptions(request.headers);
  auto target = scope.check(path.value());
  if (!target) return target.error();

  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
  if (options.createNew) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  flags |= options.append ? O_APPEND : O_TRUNC;
  int fd = ::open(target.value().c_str(), flags, 0644);
  if (fd < 0) {
    return Error{"failed to open file at path: " + path.value() + " with error: " + std::strerror(errno)};
  }
  const auto& bytes = body.value();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason = std::strerror(errno);
      ::close(fd);
      return Error{"failed to write file at path: " + path.value() + " with error: " + reason};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    return Error{"failed to write file at path: " + path.value() + " with error: " + std::strerror(errno)};
  }
  return {};
}

std::unique_ptr<Service> makeFsService(FsScope& scope) { return std::make_unique<FsService>(scope); }
std::unique_ptr<Service> makeFsService() { return makeFsService(sharedFsScope()); }

}  // namespace mirelo::host
