/*
 * Holds the state built up while a plan is laid out: a growing float block of working memory and,
 * for each graph tensor, its view (slot, shape, count) once it has one. Builders read tensors
 * through value, which copies a float constant into the block on first read. They give outputs
 * memory through define_output, or share memory through define_alias, and each tensor can be
 * defined only once. Slots are offsets into the block rather than pointers, so the block may grow
 * while views stay valid, and take_memory hands the finished block to the plan.
 */
#include "algo/interpreter/plan_context.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tolvo_sdk::algo::interpreter {

namespace {

using Error = core::Err<std::string>;

// Each tensor starts on a 64-byte boundary, so vector loads of its rows line up.
constexpr std::int64_t kAlignFloats = 16;

// Reads a constant of the given element type as a vector. It checks in turn that the input is
// present, holds data and has the right type, that its shape has 1 to kMaxTensorElements elements,
// and that its byte size matches that shape exactly.
template <typename T>
core::Result<std::vector<T>, std::string> constant_values(const PlanContext& context, std::int32_t tensor,
                                                          ElementType type) {
    if (tensor == kNoTensor) return Error{std::string("a required input is left out")};
    const auto& desc = context.desc(tensor);
    if (!desc.data)
        return Error{fmt::format("{} must be a constant, but it is computed", context.label(tensor))};
    if (desc.type != static_cast<std::int8_t>(type))
        return Error{fmt::format("{} is {}, expected {}", context.label(tensor), element_type_name(desc.type),
                                 element_type_name(static_cast<std::int8_t>(type)))};
    const auto count = element_count(desc.shape);
    if (!count || *count == 0)
        return Error{fmt::format("{} has shape {}: empty, or above the engine's limit of {} elements",
                                 context.label(tensor), format_shape(desc.shape), kMaxTensorElements)};
    // E.g. a float tensor of shape [2, 3] needs 6 * 4 = 24 bytes, and a buffer of 23 or 25 bytes
    // is an error.
    const auto expected = static_cast<std::size_t>(*count) * sizeof(T);
    if (desc.data->size() != expected)
        return Error{fmt::format("{}: its buffer holds {} bytes, its shape {} needs {}",
                                 context.label(tensor), desc.data->size(), format_shape(desc.shape),
                                 expected)};
    std::vector<T> values(static_cast<std::size_t>(*count));
    // The format stores little-endian values, as this machine does; the buffer may be unaligned.
    std::memcpy(values.data(), desc.data->data(), expected);
    return values;
}

}  // namespace

PlanContext::PlanContext(const Graph& graph) : graph_(graph), views_(graph.tensors.size()) {}

std::string PlanContext::label(std::int32_t tensor) const {
    return fmt::format("tensor {} ('{}')", tensor, desc(tensor).name);
}

core::Result<Slot, std::string> PlanContext::reserve(std::int64_t count) {
    // Rounds the current end up to a multiple of kAlignFloats: with 20 floats in use the next slot
    // starts at 32, and the gap stays zero.
    const auto start =
        (static_cast<std::int64_t>(memory_.size()) + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
    // The limit is checked against the end of the new block, alignment gap included.
    if (count < 0 || start + count > kMaxWorkingFloats)
        return Error{fmt::format("the model needs more than the engine's {} floats of working memory",
                                 kMaxWorkingFloats)};
    memory_.resize(static_cast<std::size_t>(start + count), 0.0f);
    return static_cast<Slot>(start);
}

core::Result<TensorView, std::string> PlanContext::value(std::int32_t tensor) {
    if (tensor == kNoTensor) return Error{std::string("a required input is left out")};
    // A tensor already defined returns its existing view, and so does a constant read before. Each
    // constant is therefore copied once and shared by every reader.
    if (auto view = defined(tensor)) return *view;
    if (!is_constant(tensor))
        return Error{fmt::format("{} is read before any operator writes it", label(tensor))};
    auto constant = float_constant(tensor);
    if (!constant) return Error{std::move(constant).error()};
    const auto count = static_cast<std::int64_t>(constant->values.size());
    auto slot = reserve(count);
    if (!slot) return Error{std::move(slot).error()};
    std::copy(constant->values.begin(), constant->values.end(),
              memory_.begin() + static_cast<std::ptrdiff_t>(*slot));
    TensorView view{*slot, constant->shape, count};
    views_[static_cast<std::size_t>(tensor)] = view;
    return view;
}

core::Result<FloatConstant, std::string> PlanContext::float_constant(std::int32_t tensor) const {
    auto values = constant_values<float>(*this, tensor, ElementType::Float32);
    if (!values) return Error{std::move(values).error()};
    return FloatConstant{desc(tensor).shape, std::move(values).value()};
}

core::Result<std::vector<std::int32_t>, std::string> PlanContext::int_constant(std::int32_t tensor) const {
    return constant_values<std::int32_t>(*this, tensor, ElementType::Int32);
}

// Enforces single assignment: a tensor may be defined only once, never over a constant, only as
// f32, and only with 1 to kMaxTensorElements elements.
core::Status<std::string> PlanContext::check_writable(std::int32_t tensor, const Shape& shape) const {
    if (defined(tensor)) return Error{fmt::format("{} is written twice", label(tensor))};
    if (is_constant(tensor))
        return Error{fmt::format("{} is a constant and cannot be written", label(tensor))};
    if (desc(tensor).type != static_cast<std::int8_t>(ElementType::Float32))
        return Error{fmt::format("{} is {}; the engine computes f32 only", label(tensor),
                                 element_type_name(desc(tensor).type))};
    const auto count = element_count(shape);
    if (!count || *count == 0)
        return Error{fmt::format("{} would have shape {}: empty, or above the engine's limit of {} elements",
                                 label(tensor), format_shape(shape), kMaxTensorElements)};
    return core::Unit{};
}

core::Result<TensorView, std::string> PlanContext::allocate(std::int32_t tensor, const Shape& shape) {
    // Dereferences without a check, because the callers run check_writable first and it has
    // already rejected a shape with no valid count.
    const auto count = *element_count(shape);
    auto slot = reserve(count);
    if (!slot) return Error{std::move(slot).error()};
    TensorView view{*slot, shape, count};
    views_[static_cast<std::size_t>(tensor)] = view;
    return view;
}

core::Result<TensorView, std::string> PlanContext::define_input(std::int32_t tensor, const Shape& shape) {
    // The input's shape is taken as given and is not compared with the shape the model declares.
    if (auto writable = check_writable(tensor, shape); !writable) return Error{std::move(writable).error()};
    return allocate(tensor, shape);
}

core::Status<std::string> PlanContext::check_declared(std::int32_t tensor, const Shape& shape) const {
    const auto& declared = desc(tensor).shape;
    bool matches = declared.size() == shape.size();
    // The ranks must match, and a negative declared dimension accepts any size: declared [-1, 3]
    // accepts [5, 3] but not [5, 4] or [3].
    for (std::size_t i = 0; matches && i < shape.size(); ++i)
        matches = declared[i] < 0 || declared[i] == shape[i];
    if (!matches)
        return Error{fmt::format("{} is declared {} but computes to {}", label(tensor),
                                 format_shape(declared), format_shape(shape))};
    return core::Unit{};
}

core::Result<TensorView, std::string> PlanContext::define_output(std::int32_t tensor, const Shape& shape) {
    if (auto writable = check_writable(tensor, shape); !writable) return Error{std::move(writable).error()};
    if (auto declared = check_declared(tensor, shape); !declared) return Error{std::move(declared).error()};
    return allocate(tensor, shape);
}

core::Status<std::string> PlanContext::define_alias(std::int32_t tensor, const TensorView& source,
                                                    const Shape& shape) {
    if (auto writable = check_writable(tensor, shape); !writable) return Error{std::move(writable).error()};
    if (auto declared = check_declared(tensor, shape); !declared) return Error{std::move(declared).error()};
    // No memory is reserved: the view points at the source's slot, so a write through either
    // tensor is seen by both.
    views_[static_cast<std::size_t>(tensor)] = TensorView{source.slot, shape, source.count};
    return core::Unit{};
}

}  // namespace tolvo_sdk::algo::interpreter
