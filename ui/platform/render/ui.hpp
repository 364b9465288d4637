#pragma once
// Everything a screen needs to describe its view.
#include "platform/render/element.hpp"
#include "platform/render/hooks.hpp"
#include "platform/render/root.hpp"
