// The update host and its public key that a release carries from its build (TARNOVEL_UPDATE_BASE and
// TARNOVEL_UPDATE_PUBLIC_KEY), under the settings file's [update] table.
#pragma once

#include "config/settings.h"

namespace tarnovel::update {

// What the build compiled in; both empty in a build without them.
config::Update builtInUpdate();

// The settings the update service works with: each key the settings file gives wins, and the built-in
// value stands in for each it leaves out.
config::Update withBuiltIn(const config::Update& fromFile, const config::Update& builtIn = builtInUpdate());

}  // namespace tarnovel::update
