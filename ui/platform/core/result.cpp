// Anchors the platform library; the areas add their own sources.
#include "platform/core/result.hpp"
