// Build-time packer: compresses every file of the built interface with brotli into a generated
// C++ source holding a constant perfect-hash table, plus the script hashes. Prints what each
// file costs in the executable.
//
//   pack_assets <input dir> <output .cpp> <function name>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asset_table.hpp"

namespace fs = std::filesystem;
namespace ah = mirelo::host::assethash;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> stored;
};

std::optional<std::vector<std::uint8_t>> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::vector<std::uint8_t>> compress(const std::vector<std::uint8_t>& raw) {
  std::size_t outSize = BrotliEncoderMaxCompressedSize(raw.size());
  if (outSize == 0) outSize = raw.size() + 1024;
  std::vector<std::uint8_t> out(outSize);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(),
                             &outSize, out.data()))
    return std::nullopt;
  out.resize(outSize);
  return out;
}

std::string scriptHash(const std::vector<std::uint8_t>& raw) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, raw.data(), raw.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool isScript(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

struct Layout {
  std::uint64_t key;
  std::vector<mirelo::host::Displacement> displacements;
  std::vector<int> slotToFile;  // -1 for an empty slot (never with one slot per file)
};

// Hash-and-displace: fill the largest buckets first, each with the first (d1, d2) that lands
// all of its keys in free slots.
std::optional<Layout> place(const std::vector<File>& files, std::uint64_t key) {
  const auto n = static_cast<std::uint32_t>(files.size());
  Layout layout{key, std::vector<mirelo::host::Displacement>(n), std::vector<int>(n, -1)};
  std::vector<std::vector<int>> buckets(n);
  std::vector<ah::Hashes> hashes;
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes.push_back(ah::hash(files[i].path, key));
    buckets[hashes.back().bucket % n].push_back(static_cast<int>(i));
  }
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
  for (auto b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::uint32_t> taken;
        bool ok = true;
        for (int f : buckets[b]) {
          auto s = ah::slot(hashes[f], d1, d2, n);
          if (layout.slotToFile[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) layout.slotToFile[taken[k]] = buckets[b][k];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

std::string cString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pack_assets <input dir> <output .cpp> <function name>\n";
    return 2;
  }
  if (sodium_init() < 0) {
    std::cerr << "pack_assets: libsodium failed to start\n";
    return 1;
  }
  const fs::path root = argv[1];
  const std::string fn = argv[3];
  std::vector<File> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(".")) {  // build stamps and editor files are not part of the page
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    auto raw = readAll(it->path());
    if (!raw) {
      std::cerr << "pack_assets: cannot read " << it->path() << "\n";
      return 1;
    }
    auto stored = compress(*raw);
    if (!stored) {
      std::cerr << "pack_assets: cannot compress " << it->path() << "\n";
      return 1;
    }
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), std::move(*raw), std::move(*stored)});
  }
  if (ec) {
    std::cerr << "pack_assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });

  std::optional<Layout> layout;
  std::uint64_t key = ah::kDefaultKey;
  for (int attempt = 0; attempt < 1000 && !layout; ++attempt, key = ah::mix(key + 1)) layout = place(files, key);
  if (!layout) {
    std::cerr << "pack_assets: no perfect hash found\n";
    return 1;
  }

  std::ostringstream src;
  src << "// Generated by pack_assets from the built interface. Do not edit.\n"
      << "#include \"asset_table.hpp\"\n\nnamespace {\n";
  std::size_t totalStored = 0, totalRaw = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "alignas(16) const std::uint8_t kData" << i << "[] = {";
    for (std::size_t k = 0; k < files[i].stored.size(); ++k) {
      if (k % 24 == 0) src << "\n";
      src << static_cast<unsigned>(files[i].stored[k]) << ",";
    }
    src << "};\n";
    totalStored += files[i].stored.size();
    totalRaw += files[i].raw.size();
    std::cout << "asset " << files[i].path << ": " << files[i].stored.size() << " bytes stored (" << files[i].raw.size()
              << " decompressed)\n";
  }
  std::cout << "assets: " << files.size() << " files, " << totalStored << " bytes stored (" << totalRaw
            << " decompressed)\n";

  src << "\nconst mirelo::host::AssetEntry kSlots[] = {\n";
  for (int f : layout->slotToFile)
    src << "  {" << cString(files[f].path) << ", kData" << f << ", " << files[f].stored.size() << ", "
        << files[f].raw.size() << "},\n";
  if (files.empty()) src << "  {\"\", nullptr, 0, 0},\n";
  src << "};\n\nconst mirelo::host::Displacement kDisplacements[] = {\n";
  for (auto d : layout->displacements) src << "  {" << d.d1 << ", " << d.d2 << "},\n";
  if (files.empty()) src << "  {0, 0},\n";
  src << "};\n\nconst std::string_view kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (auto& f : files)
    if (isScript(f.path)) {
      src << "  " << cString(scriptHash(f.raw)) << ",\n";
      ++scripts;
    }
  if (scripts == 0) src << "  \"\",\n";
  src << "};\n\n}  // namespace\n\n";

  // "a::b::name" -> namespace a::b { const AssetTable& name() }
  auto sep = fn.rfind("::");
  std::string ns = sep == std::string::npos ? "" : fn.substr(0, sep);
  std::string name = sep == std::string::npos ? fn : fn.substr(sep + 2);
  if (!ns.empty()) src << "namespace " << ns << " {\n";
  src << "const mirelo::host::AssetTable& " << name << "() {\n"
      << "  static const mirelo::host::AssetTable table{\n"
      << "      " << layout->key << "ULL,\n"
      << "      std::span<const mirelo::host::Displacement>(kDisplacements, " << files.size() << "),\n"
      << "      std::span<const mirelo::host::AssetEntry>(kSlots, " << files.size() << "),\n"
      << "      std::span<const std::string_view>(kScriptHashes, " << scripts << ")};\n"
      << "  return table;\n}\n";
  if (!ns.empty()) src << "}  // namespace " << ns << "\n";

  // Write only when changed, so an unchanged interface does not recompile the host.
  const std::string text = src.str();
  if (auto old = readAll(argv[2]); old && std::string(old->begin(), old->end()) == text) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "pack_assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
