#pragma once
// Test-only minisign key pairs and signatures made with libsodium, plus tiny ZIP and Debian
// package writers, so the updater's checks run against packages made at test time.
#include <lzma.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelo::host::testing {

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(m_pk.data(), m_sk.data());
    randombytes_buf(m_keyId.data(), m_keyId.size());
  }
  // A signer whose key id is the other's: only the key itself tells them apart.
  void copyKeyId(const TestSigner& other) { m_keyId = other.m_keyId; }

  std::string publicKeyFile() const {
    std::string raw = "Ed" + bytes(m_keyId) + bytes(m_pk);
    return "untrusted comment: minisign public key " + hexId() + "\n" + base64(raw) + "\n";
  }
  std::string publicKeySetting() const { return base64(publicKeyFile()); }

  std::string signatureFile(const std::string& data, bool prehashed,
                            const std::string& trusted = "timestamp:1700000000\tfile:pkg") const {
    std::array<unsigned char, 64> sig{};
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, m_sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           m_sk.data());
    }
    std::string sigLine = std::string(prehashed ? "ED" : "Ed") + bytes(m_keyId) + bytes(sig);
    std::string signedComment = bytes(sig) + trusted;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signedComment.data()),
                         signedComment.size(), m_sk.data());
    return "untrusted comment: signature from test key\n" + base64(sigLine) + "\ntrusted comment: " + trusted + "\n" +
           base64(bytes(global)) + "\n";
  }
  std::string signature(const std::string& data, bool prehashed = true) const {
    return base64(signatureFile(data, prehashed));
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string hexId() const {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 7; i >= 0; --i) {
      out += digits[m_keyId[i] >> 4];
      out += digits[m_keyId[i] & 15];
    }
    return out;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_sk{};
  std::array<unsigned char, 8> m_keyId{};
};

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = false;
};

inline std::string makeZip(const std::vector<ZipEntry>& entries) {
  auto le16 = [](std::string& s, unsigned v) {
    s += char(v & 255);
    s += char((v >> 8) & 255);
  };
  auto le32 = [&](std::string& s, unsigned long v) {
    le16(s, v & 0xFFFF);
    le16(s, (v >> 16) & 0xFFFF);
  };
  std::string out, central;
  for (const auto& e : entries) {
    std::string data = e.content;
    if (e.deflate) {
      z_stream zs{};
      deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string packed(deflateBound(&zs, e.content.size()), '\0');
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.content.data()));
      zs.avail_in = e.content.size();
      zs.next_out = reinterpret_cast<Bytef*>(packed.data());
      zs.avail_out = packed.size();
      deflate(&zs, Z_FINISH);
      packed.resize(zs.total_out);
      deflateEnd(&zs);
      data = packed;
    }
    unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(e.content.data()), e.content.size());
    unsigned method = e.deflate ? 8 : 0;
    unsigned long offset = out.size();
    le32(out, 0x04034b50);
    le16(out, 20);
    le16(out, 0);
    le16(out, method);
    le16(out, 0);
    le16(out, 0);
    le32(out, crc);
    le32(out, data.size());
    le32(out, e.content.size());
    le16(out, e.name.size());
    le16(out, 0);
    out += e.name;
    out += data;
    le32(central, 0x02014b50);
    le16(central, 20);
    le16(central, 20);
    le16(central, 0);
    le16(central, method);
    le16(central, 0);
    le16(central, 0);
    le32(central, crc);
    le32(central, data.size());
    le32(central, e.content.size());
    le16(central, e.name.size());
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, 0);
    le32(central, offset);
    central += e.name;
  }
  unsigned long cdOffset = out.size();
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, entries.size());
  le16(out, entries.size());
  le32(out, central.size());
  le32(out, cdOffset);
  le16(out, 0);
  return out;
}

// A member of an ar archive as dpkg writes it: a 60-byte header, the data, padded to even.
inline std::string arMember(const std::string& name, const std::string& data) {
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0", "100644",
                data.size());
  return std::string(header, 60) + data + (data.size() % 2 ? "\n" : "");
}

// A tar archive of plain files (ustar headers, end blocks).
inline std::string makeTar(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, data] : files) {
    std::string h(512, '\0');
    name.copy(h.data(), 99);
    std::snprintf(&h[100], 8, "%07o", 0644);
    std::snprintf(&h[108], 8, "%07o", 0);
    std::snprintf(&h[116], 8, "%07o", 0);
    std::snprintf(&h[124], 12, "%011zo", data.size());
    std::snprintf(&h[136], 12, "%011o", 0);
    h[156] = '0';
    std::string(
        "ustar\0"
        "00")
        .copy(&h[257], 8);
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(&h[148], 8, "%06o", sum);
    out += h + data + std::string((512 - data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

inline std::string gzipped(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = data.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string xzipped(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t written = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &written, out.size());
  out.resize(written);
  return out;
}

// A Debian package for `arch` whose control archive is compressed as `compression` ("gz" or "xz").
inline std::string makeDeb(const std::string& arch, const std::string& compression = "gz") {
  std::string control = "Package: mirelo-studio\nVersion: 0.3.0\nArchitecture: " + arch +
                        "\nMaintainer: Test <t@example.org>\nDescription: test\n";
  std::string controlTar = makeTar({{"./control", control}});
  std::string packed = compression == "xz" ? xzipped(controlTar) : gzipped(controlTar);
  std::string data = gzipped(makeTar({{"./usr/bin/mirelo-studio", "#!/bin/sh\n"}}));
  return "!<arch>\n" + arMember("debian-binary", "2.0\n") + arMember("control.tar." + compression, packed) +
         arMember("data.tar.gz", data);
}

inline const std::string kExe = std::string("MZ\x90\0\3\0\0\0", 8) + "fake installer";
inline const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "fake package";

}  // namespace mirelo::host::testing
