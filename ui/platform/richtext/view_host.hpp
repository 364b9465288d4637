#pragma once
// What the view needs of the editor it shows: the state to draw, a way to apply a transaction,
// whether it may be edited, the placeholder and where the focus went. The editor implements
// it; the view knows nothing else of it.
#include <string>

#include "platform/richtext/transform.hpp"

namespace mirelo::richtext {

class ViewHost {
 public:
  virtual const EditorState& state() const = 0;
  // Applies a transaction (history, view, events); answers whether it was taken.
  virtual bool dispatch(Transaction& tr) = 0;
  virtual bool undo() = 0;
  virtual bool redo() = 0;
  virtual bool isEditable() const = 0;
  virtual const std::string& placeholder() const = 0;
  virtual const std::string& className() const = 0;  // of the editable element
  virtual void notifyFocus(bool focused) = 0;

 protected:
  ~ViewHost() = default;
};

}  // namespace mirelo::richtext
