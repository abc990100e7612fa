// What every test file parses: the test framework and the standard library it pulls in. Precompiled once
// for every test binary (cmake/Vellum.cmake); a test file still includes what it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
