#pragma once

// The plug-in's MIME type and its description: what the browsers are told
// and what the registration writes.
namespace varqo {

constexpr char kMimeType[] = "application/x-varqo";
constexpr char kDescription[] = "Sablo 2";

} // namespace varqo
