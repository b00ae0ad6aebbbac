#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace FB {

class JSObject;
using JSObjectPtr = std::shared_ptr<JSObject>;

// A script value: undefined/null, bool, integer, number, string or a page object.
using variant = std::variant<std::monostate, bool, int32_t, double, std::string, JSObjectPtr>;
using VariantList = std::vector<variant>;

// Raised by a scripting object's method or property; the page sees a script exception.
class script_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The argument at `index` as a string (numbers and booleans in their text form).
std::string stringArgument(const VariantList& arguments, size_t index);

// An object of the page (a function, usually) that the plug-in holds.
class JSObject
{
public:
    virtual ~JSObject() = default;
    // Calls it as a function, on the browser's thread only.
    virtual bool invokeDefault(const VariantList& arguments) = 0;
};

} // namespace FB
