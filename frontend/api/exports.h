// The exports of tlk_1_0.so as one table: name, number of text arguments
// (zero to six) and the form of the answer. The facade binds from it, and the
// test fake builds its exports from it, so both always agree with the library.
//
// TLK_BACKEND_EXPORTS(X) calls X(name, argument count, form) once per export,
// in the library's order.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tlk::api {

// How an export answers (the callers read each form differently).
enum class AnswerForm { Envelope, Ok, Boolean, View, Text };

// clang-format off
#define TLK_BACKEND_EXPORTS(X) \
    X(M1, 0, Envelope) \
    X(M2, 1, Envelope) \
    X(M3, 0, Envelope) \
    X(M4, 0, Envelope) \
    X(M5, 0, Envelope) \
    X(M6, 2, Envelope) \
    X(M7, 3, Envelope) \
    X(M8, 0, Text) \
    X(M9, 0, Text) \
    X(M10, 0, View) \
    X(M11, 0, View) \
    X(M12, 0, Ok) \
    X(M13, 1, Envelope) \
    X(M14, 2, Envelope) \
    X(M15, 0, Envelope) \
    X(M16, 1, View) \
    X(M17, 1, Envelope) \
    X(M17c, 0, Ok) \
    X(M18, 0, Envelope) \
    X(M19, 2, Envelope) \
    X(M20, 1, Envelope) \
    X(M21, 0, View) \
    X(M22, 1, Ok) \
    X(M23, 0, Envelope) \
    X(M24, 2, Envelope) \
    X(M25, 1, Envelope) \
    X(M26, 0, Envelope) \
    X(M27, 0, View) \
    X(M28, 1, View) \
    X(M29, 3, Envelope) \
    X(M30, 2, View) \
    X(M31, 2, Ok) \
    X(M32, 0, View) \
    X(M33, 1, Ok) \
    X(M34, 1, Ok) \
    X(M35, 1, Boolean) \
    X(M36, 0, Text) \
    X(M37, 1, Envelope) \
    X(M38, 2, Envelope) \
    X(M39, 2, Envelope) \
    X(M40, 3, Ok) \
    X(M41, 4, Ok) \
    X(M42, 0, Envelope) \
    X(M43, 1, View) \
    X(M44, 2, View) \
    X(M45, 0, View) \
    X(M46, 0, View) \
    X(M47, 0, View) \
    X(M48, 4, Envelope) \
    X(M49, 1, Envelope) \
    X(M50, 4, Envelope) \
    X(M51, 1, Envelope) \
    X(M52, 1, Envelope) \
    X(M53, 1, Envelope) \
    X(M54, 0, Envelope) \
    X(M55, 1, Ok) \
    X(M56, 0, Text) \
    X(M57, 0, Boolean) \
    X(M58, 0, View) \
    X(M59, 1, View) \
    X(M60, 2, View) \
    X(M61, 1, View) \
    X(M62, 2, Ok) \
    X(M63, 2, Ok) \
    X(M64, 2, Ok) \
    X(M65, 1, View) \
    X(M66, 1, View) \
    X(M67, 1, Ok) \
    X(M68, 1, Ok) \
    X(M69, 2, Ok) \
    X(M70, 2, Ok) \
    X(M71, 4, Ok) \
    X(M72, 4, Ok) \
    X(M73, 1, Ok) \
    X(M74, 1, View) \
    X(M75, 1, Ok) \
    X(M76, 1, Ok) \
    X(M77, 0, Text) \
    X(M78, 2, Ok) \
    X(M79, 2, Boolean) \
    X(M80, 1, Ok) \
    X(M81, 0, View) \
    X(M82, 1, View) \
    X(M83, 1, View) \
    X(M84, 1, View) \
    X(M85, 1, View) \
    X(M86, 1, View) \
    X(M87, 1, View) \
    X(M88, 0, View) \
    X(M89, 0, View) \
    X(M90, 0, Boolean) \
    X(M91, 1, Text) \
    X(M92, 0, Text) \
    X(M93, 6, View) \
    X(M93c, 0, Ok) \
    X(M94, 1, Boolean) \
    X(M95, 0, Ok) \
    X(M96, 1, Ok) \
    X(M97, 1, View) \
    X(M98, 2, Ok) \
    X(M99, 1, Ok) \
    X(M100, 0, Ok) \
    X(M101, 1, Ok)

// clang-format on

// One value per export, in table order; used as the index of its binding.
enum class Export : std::size_t {
#define TLK_EXPORT_ENUM(name, argc, form) name,
    TLK_BACKEND_EXPORTS(TLK_EXPORT_ENUM)
#undef TLK_EXPORT_ENUM
};

struct ExportInfo {
    std::string_view name;
    int argc;
    AnswerForm form;
};

inline constexpr std::array kExports = {
#define TLK_EXPORT_INFO(name, argc, form) ExportInfo{#name, argc, AnswerForm::form},
    TLK_BACKEND_EXPORTS(TLK_EXPORT_INFO)
#undef TLK_EXPORT_INFO
};

inline constexpr std::size_t kExportCount = kExports.size();
static_assert(kExportCount == 103);

constexpr const ExportInfo& exportInfo(Export e) { return kExports[static_cast<std::size_t>(e)]; }

}  // namespace tlk::api
