#pragma once
// What each of the eight wiki sections is: its table, how it is read and written, whose user
// id it records, its texts and its form. One machinery (store.hpp, section.cpp) runs them all.
#include <string>
#include <vector>

#include "wiki/records.hpp"

namespace mirelo::wiki {

enum class IdKind { Client, Server };  // client UUID + upsert, or backend id + insert/update
enum class UserRule { SessionRequired, CurrentOrNull, None };
enum class PictureKind { None, Portrait, Cover };  // characters' portrait, locations' cover
enum class SaveAlert { Formatted, BackendMessage, UnknownUnlessNetwork };

struct ListAttempt {
  std::string columns;
  std::string orderColumn = "created_at";
  bool ascending = true;
};

struct InputSpec {
  std::string column;
  std::string placeholder;  // catalog key
  bool wide = false;        // across both columns
};
struct ChipSpec {
  std::string column;
  std::string label;
};
struct FieldSpec {
  std::string column;
  std::string label;
  std::string placeholder;
};

struct SectionSpec {
  std::string slug;
  std::string table;
  IdKind idKind = IdKind::Client;
  UserRule userRule = UserRule::CurrentOrNull;
  PictureKind picture = PictureKind::None;
  bool resolvesProjectId = false;  // resolveWikiProjectId with the route's ids
  std::vector<ListAttempt> listAttempts;
  std::vector<std::string> searchFields;
  std::string nameField = "name";
  std::string subtitleField;                    // "" with a preview (free notes)
  WikiRecord (*mapper)(const Json&) = nullptr;  // nullptr: the row as returned

  // texts (catalog keys)
  std::string listHeading, searchPlaceholder, addLabel, emptyList, defaultTitle, placeholder;
  std::string noProjectKey, nameRequiredKey;
  SaveAlert saveAlert = SaveAlert::Formatted;
  std::string saveLog;  // "" logs nothing
  std::string loadLog;  // "" logs the error alone
  std::string confirmTitle, confirmMessage;

  // the text forms
  std::vector<InputSpec> headInputs;  // the head card while editing
  bool headTwoColumns = false;
  bool largeHeading = true;             // 1.35rem heading and bold name input
  std::string headSubtitleField;        // a second line under the name outside editing
  std::vector<InputSpec> secondInputs;  // a second card while editing
  bool secondTwoColumns = false;
  std::vector<ChipSpec> chips;
  std::vector<FieldSpec> fields;
};

const SectionSpec& charactersSpec();
const SectionSpec& locationsSpec();
const SectionSpec& powerSystemsSpec();
const SectionSpec& factionsSpec();
const SectionSpec& bestiarySpec();
const SectionSpec& floraSpec();
const SectionSpec& artifactsSpec();
const SectionSpec& freeNotesSpec();

// The rail's order.
const std::vector<const SectionSpec*>& allSections();
const SectionSpec* sectionBySlug(const std::string& slug);

// The empty form of a new entry.
Json blankForm(const SectionSpec& spec);

}  // namespace mirelo::wiki
