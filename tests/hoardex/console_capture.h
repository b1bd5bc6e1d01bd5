// Runs console writers with their output sent to a file and returns what
// they wrote, for tests of exact formats.
#pragma once

#include <functional>
#include <string>

std::string capture_console(const std::function<void()>& write);
