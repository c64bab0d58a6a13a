#pragma once
// The text of a JSON value that should be a string, with a fallback for any
// other kind: the readers of request parameters and install scripts take a
// non-string as "not given".

#include "foundation/json/ZovJsonValue.h"

#include <string>

// The value's text when it is a string, else the fallback's text (empty for a
// null fallback).
std::string JsonGetString(const ZovJsonValue& value, const char* fallback = nullptr);
