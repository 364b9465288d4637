#pragma once
// A project's manuscript format (page size, type, margins, spacing) and the session's snapshots
// of it: once a project has a snapshot, the editor's page and the settings dialog's layout form
// both follow it for the rest of the session.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/store/persist.hpp"
#include "platform/store/store.hpp"

namespace mirelo::manuscript {

struct ManuscriptFormat {
  std::string pageSize = "A4";  // "A4" or "A5"
  double lineHeight = 1.5;
  double innerMargin = 3;  // cm, always the left one
  double outerMargin = 2;  // cm, always the right one
  bool indentEnabled = false;
  double indentValue = 1.25;     // cm
  double espaciadoParrafos = 0;  // em
  std::string fontFamily = "Garamond, serif";
  double fontSize = 18;  // px
  bool operator==(const ManuscriptFormat&) const = default;
};

inline const ManuscriptFormat defaultManuscriptFormat{};

struct PartialManuscriptFormat {
  std::optional<std::string> pageSize;
  std::optional<double> lineHeight;
  std::optional<double> innerMargin;
  std::optional<double> outerMargin;
  std::optional<bool> indentEnabled;
  std::optional<double> indentValue;
  std::optional<double> espaciadoParrafos;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  bool operator==(const PartialManuscriptFormat&) const = default;
};

// base with every field the partial holds laid over it.
ManuscriptFormat overlay(ManuscriptFormat base, const PartialManuscriptFormat& fields);

// Only the fields of a record (format field names) that are valid; fontFamily trimmed.
PartialManuscriptFormat pickManuscriptFormat(const store::Json& record);

// A stored column read as a number: numbers as they are, anything else as text read as a
// decimal number from its start ("1.8" -> 1.8, "12px" -> 12, null or "abc" -> none).
std::optional<double> readAsNumber(const store::Json& value);

// The nine fields from a project row's columns (canvas_size, line_height, ...), each with its
// default when the column is missing or not valid.
ManuscriptFormat formatFromProjectRow(const store::Json& row);

// "Canvas" here and in canvasSettings is the manuscript page (the tab "canvas"), not the board.
struct CanvasSessionState {
  // A new snapshot object per change, so a reader can tell its project's snapshot changed.
  std::map<std::string, std::shared_ptr<const ManuscriptFormat>> byProjectId;
  bool operator==(const CanvasSessionState&) const = default;
};

class CanvasSessionStore : public store::Store<CanvasSessionState> {
 public:
  std::shared_ptr<const ManuscriptFormat> getSnapshot(const std::string& projectId) const;
  // The snapshot becomes the defaults, overlaid with the old snapshot, overlaid with fields.
  void setSnapshot(const std::string& projectId, const PartialManuscriptFormat& fields);
  void setSnapshot(const std::string& projectId, const ManuscriptFormat& format);
  void clearAll();
};
CanvasSessionStore& canvasSessionStore();

// The project's snapshot, or the defaults when there is none (or no project).
ManuscriptFormat currentManuscriptFormat(const std::string& projectId);
// Creates the project's snapshot from settings only when it has none.
void seedCanvasSession(const std::string& projectId, const store::Json& settings);

}  // namespace mirelo::manuscript
