// The version the host tools print for --version.
#pragma once

namespace kestrivo::app {

constexpr char kToolsVersion[] = "1.0";

}  // namespace kestrivo::app
