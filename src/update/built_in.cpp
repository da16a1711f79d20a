// The update settings a release build carries. Only this file sees the build's values, so a release with
// another update host recompiles nothing else.
#include "update/built_in.h"

#ifndef TARNOVEL_UPDATE_BASE
#define TARNOVEL_UPDATE_BASE ""
#endif
#ifndef TARNOVEL_UPDATE_PUBLIC_KEY
#define TARNOVEL_UPDATE_PUBLIC_KEY ""
#endif

namespace tarnovel::update {

config::Update builtInUpdate() {
    config::Update u{TARNOVEL_UPDATE_BASE, TARNOVEL_UPDATE_PUBLIC_KEY};
    while (!u.baseUrl.empty() && u.baseUrl.back() == '/') u.baseUrl.pop_back();
    return u;
}

config::Update withBuiltIn(const config::Update& fromFile, const config::Update& builtIn) {
    return {fromFile.baseUrl.empty() ? builtIn.baseUrl : fromFile.baseUrl,
            fromFile.publicKey.empty() ? builtIn.publicKey : fromFile.publicKey};
}

}  // namespace tarnovel::update
