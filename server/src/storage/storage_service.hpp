#pragma once
// The /storage/v1 endpoints: upload (never replacing), public read, removal of several keys
// and folder listings, with the rule of who may write where:
//   avatars/<user id>/...              the user
//   support_attachments/<user id>/...  the user
//   covers/<any key>                   any signed-in user uploads; only the uploader removes
//   wiki_assets|wiki-assets/{characters,locations,blueprint}/<project id>/...   the project's editors
//   blueprint_assets/blueprint/<project id>/...                                the project's editors
// Listing follows reading: one's own folders and the folders of projects one may read.
#include <memory>
#include <string>

#include "http/context.hpp"
#include "http/router.hpp"
#include "storage/objects.hpp"

namespace mirelo::server::storage {

enum class Action { Upload, Remove, List };

// Whether `userId` (empty: anonymous) may do `action` at `key` of `bucket`. For removal of a
// cover, `uploader` is the object's owner.
bool mayAccess(db::Database& db, const std::string& userId, Action action, const std::string& bucket,
               const std::string& key, const std::string& uploader = {});

class StorageService {
 public:
  explicit StorageService(ServerContext& ctx);

  void mount(http::Router& router, const std::shared_ptr<StorageService>& self);
  ObjectStore& objects() { return m_objects; }

  http::Response upload(const http::Request& request);
  http::Response readPublic(const http::Request& request);
  http::Response remove(const http::Request& request);
  http::Response list(const http::Request& request);

  // A deleted project takes its pictures along.
  void projectDeleted(const std::string& projectId);
  void coverReleased(const std::string& coverUrl, const std::string& projectOwner);

 private:
  ServerContext& m_ctx;
  ObjectStore m_objects;
};

}  // namespace mirelo::server::storage
