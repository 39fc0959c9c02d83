#!/usr/bin/python3
"""protoc plugin: the C++ that tolvo.proto describes, written at build time.

    protoc -Isdk/proto --plugin=protoc-gen-tolvo=sdk/proto/protoc_gen_tolvo.py \\
        --tolvo_out=PART:DIR tolvo.proto

PART "schema" writes proto/tolvo/messages.hpp: the enums (named constants and name tables)
and the message structs with their descriptors. PART "binding" writes the binding layer's
tables: python/schema_enums.hpp (variants of the Python enum classes) and
python/schema_dicts.hpp (the dicts Python receives for messages).

It runs under Debian's /usr/bin/python3, the interpreter python3-protobuf installs into.
"""

import sys

from google.protobuf import descriptor_pool
from google.protobuf.descriptor_pb2 import FieldDescriptorProto
from google.protobuf.compiler import plugin_pb2
from google.protobuf.descriptor import FieldDescriptor

GENERATOR = "sdk/proto/protoc_gen_tolvo.py"
SOURCE_DIR = "sdk/proto/"


class SchemaError(Exception):
    """The schema asks for something the C++ side cannot hold."""


# ---- reading the request

def load_files(request):
    """The files to generate, as descriptors of a pool that also knows our options."""
    pool = descriptor_pool.Default()
    for proto in request.proto_file:
        try:
            pool.FindFileByName(proto.name)
        except KeyError:
            pool.Add(proto)
    return [pool.FindFileByName(name) for name in request.file_to_generate]


def option(descriptor, name):
    """One of our options (tolvo_options.proto) on a descriptor; its default when unset."""
    extension = descriptor_pool.Default().FindExtensionByName(f"tolvo.{name}")
    return descriptor.GetOptions().Extensions[extension]


# ---- the schema's shape

def is_enum_holder(message):
    """A message that only holds `enum E`: the enum, under the message's name."""
    return not message.fields and not message.nested_types and list(message.enum_types_by_name) == ["E"]


def schema_enums(file):
    if file.enum_types_by_name:
        raise SchemaError("an enum sits in a message of its own name: message Name { enum E { ... } }")
    return [m.enum_types_by_name["E"] for m in file.message_types_by_name.values() if is_enum_holder(m)]


def schema_messages(file):
    messages = [m for m in file.message_types_by_name.values() if not is_enum_holder(m)]
    for message in messages:
        if message.nested_types or message.enum_types or message.oneofs:
            raise SchemaError(f"{message.name}: nested types and oneofs are not supported")
    return messages


def in_dependency_order(messages):
    """The messages, each after the messages its fields hold (C++ needs them complete)."""
    placed, ordered = set(), []

    def place(message):
        if message.full_name in placed:
            return
        placed.add(message.full_name)
        for field in message.fields:
            if field.message_type is not None:
                place(field.message_type)
        ordered.append(message)

    for message in messages:
        place(message)
    return ordered


def enum_name(enum):
    return enum.containing_type.name


def header_line(file):
    return f"// generated from {SOURCE_DIR}{file.name} by {GENERATOR}; do not edit"


# ---- C++ for one field

# Proto type -> member type, default value and the descriptor's field maker.
SCALARS = {
    FieldDescriptor.TYPE_BOOL: ("bool", "false", "field"),
    FieldDescriptor.TYPE_UINT32: ("std::uint32_t", "0", "field"),
    FieldDescriptor.TYPE_UINT64: ("std::uint64_t", "0", "field"),
    FieldDescriptor.TYPE_INT32: ("std::int32_t", "0", "int32_field"),
    FieldDescriptor.TYPE_SINT32: ("std::int32_t", "0", "sint32_field"),
    FieldDescriptor.TYPE_FLOAT: ("float", "0.0f", "field"),
    FieldDescriptor.TYPE_STRING: ("std::string", None, "field"),
    FieldDescriptor.TYPE_BYTES: ("std::vector<std::uint8_t>", None, "field"),
}
# Repeated scalars, written packed.
PACKED = {
    FieldDescriptor.TYPE_FLOAT: "std::vector<float>",
    FieldDescriptor.TYPE_UINT32: "std::vector<std::uint32_t>",
}


def is_repeated(field):
    return field.label == FieldDescriptor.LABEL_REPEATED


def member_type(field):
    """The member's C++ type and its default initialiser (None: value-initialised)."""
    where = f"{field.containing_type.name}.{field.name}"
    if field.containing_oneof is not None:
        raise SchemaError(f"{where}: optional fields and oneofs are not supported")
    if field.message_type is not None:
        name = field.message_type.name
        return (f"std::vector<{name}>" if is_repeated(field) else f"Boxed<{name}>"), None
    if is_repeated(field):
        if field.type not in PACKED:
            raise SchemaError(f"{where}: repeated fields hold messages, floats or uint32")
        return PACKED[field.type], None
    if field.enum_type is not None:
        return "std::int32_t", f"{enum_name(field.enum_type)}::{field.enum_type.values[0].name}"
    if field.type not in SCALARS:
        raise SchemaError(f"{where}: {FieldDescriptorProto.Type.Name(field.type)} is not supported")
    cpp_type, default, _ = SCALARS[field.type]
    return cpp_type, default


def member_line(field):
    cpp_type, default = member_type(field)
    initialiser = f" = {default}" if default is not None else ""
    return f"    {cpp_type} {field.name}{initialiser};"


def descriptor_entry(field):
    """The field's entry in its message's descriptor()."""
    head = f"<{field.number}, &S::{field.name}>"
    if field.enum_type is not None and not is_repeated(field):
        entry = f'wire::enum_field{head}("{field.name}", {enum_name(field.enum_type)}::table)'
    elif field.message_type is None and not is_repeated(field):
        entry = f'wire::{SCALARS[field.type][2]}{head}("{field.name}")'
    else:
        entry = f'wire::field{head}("{field.name}")'
    log_name = option(field, "log_name")
    return entry + (f'.debug_as("{log_name}")' if log_name else "")


# ---- the schema header

SCHEMA_INCLUDES = """#include <cstdint>
#include <string>
#include <vector>

#include "proto/wire/boxed.hpp"
#include "proto/wire/descriptor.hpp"
#include "proto/wire/enum_table.hpp\""""


def enum_block(enum):
    name = enum_name(enum)
    lines = [f"namespace {name} {{"]
    lines += [f"inline constexpr std::int32_t {value.name} = {value.number};" for value in enum.values]
    lines.append("inline constexpr wire::EnumValue values[] = {")
    lines += [f'    {{{value.number}, "{value.name}", "{option(value, "json")}"}},' for value in enum.values]
    lines.append("};")
    lines.append(f'inline constexpr wire::EnumTable table{{"{name}", values}};')
    lines.append(f"}}  // namespace {name}")
    return "\n".join(lines)


def message_block(message):
    name = message.name
    members = [member_line(field) for field in message.fields]  # refuses what C++ cannot hold
    entries = ",\n".join(f"            {descriptor_entry(field)}" for field in message.fields)
    return "\n".join([
        f"struct {name} {{",
        *members,
        "",
        f"    bool operator==(const {name}&) const = default;",
        "    template <int = 0>",
        "    static constexpr auto descriptor() {",
        f"        using S = {name};",
        f'        return wire::message(\n            "{name}",\n{entries});',
        "    }",
        "};",
    ])


def message_list_macro(messages):
    """The messages in declaration order, which is the order the codec instantiates them in
    (the compiler's code for them depends on it)."""
    rows = " \\\n".join(f"    X({message.name})" for message in messages)
    return ("// Every message of the schema, for code that must name each one (explicit instantiations).\n"
            f"#define TOLVO_PROTO_MESSAGES(X) \\\n{rows}")


def schema_header(file):
    messages = schema_messages(file)
    return "\n\n".join([
        header_line(file),
        "#pragma once\n// The message schema (see tolvo.proto for how it maps to C++).",
        SCHEMA_INCLUDES,
        "namespace tolvo_sdk::proto::tolvo {",
        *(enum_block(enum) for enum in schema_enums(file)),
        *(message_block(message) for message in in_dependency_order(messages)),
        "}  // namespace tolvo_sdk::proto::tolvo",
        message_list_macro(messages),
    ]) + "\n"


# ---- the binding layer's tables

def python_variants(enum):
    return [(option(value, "python_name") or value.name, value.number)
            for value in enum.values if not option(value, "python_enum_omit")]


def python_enum_block(enum):
    rows = "\n".join(f'    {{"{name}", {number}}},' for name, number in python_variants(enum))
    return (f"// {enum_name(enum)}\n"
            f"inline constexpr py::EnumVariant k{option(enum, 'python_enum')}Variants[] = {{\n{rows}\n}};")


def python_enums_header(file):
    enums = [enum for enum in schema_enums(file) if option(enum, "python_enum")]
    return "\n\n".join([
        header_line(file),
        "#pragma once\n// The variants of the Python enum classes that are schema enums, in class-attribute order.",
        '#include "python/py/enum_class.hpp"',
        "namespace tolvo_sdk::python::schema_enums {",
        *(python_enum_block(enum) for enum in enums),
        "}  // namespace tolvo_sdk::python::schema_enums",
    ]) + "\n"


def python_dict_block(message):
    """The message's keys and its Python form, which the dicts of messages holding it use."""
    name = message.name
    keys = "\n".join(f'    dict_key<&proto::tolvo::{name}::{field.name}>("{field.name}"),'
                     for field in message.fields if not option(field, "python_dict_omit"))
    return (f"inline constexpr std::array k{name}DictKeys{{\n{keys}\n}};\n"
            f"template <>\nstruct py::PythonForm<proto::tolvo::{name}>\n"
            f"    : DictForm<proto::tolvo::{name}, k{name}DictKeys> {{}};")


def python_dicts_header(file):
    messages = [m for m in in_dependency_order(schema_messages(file)) if option(m, "python_dict")]
    return "\n\n".join([
        header_line(file),
        "#pragma once\n// The dicts Python receives for messages: their keys, in order.",
        '#include <array>\n\n#include "proto/tolvo/messages.hpp"\n#include "python/message_dict.hpp"',
        "namespace tolvo_sdk::python {",
        *(python_dict_block(message) for message in messages),
        "}  // namespace tolvo_sdk::python",
    ]) + "\n"


# ---- the plugin

PARTS = {
    "schema": {"proto/tolvo/messages.hpp": schema_header},
    "binding": {"python/schema_enums.hpp": python_enums_header, "python/schema_dicts.hpp": python_dicts_header},
}


def generate(request):
    response = plugin_pb2.CodeGeneratorResponse()
    if request.parameter not in PARTS:
        response.error = f"--tolvo_out=PART:DIR with PART one of {', '.join(PARTS)}"
        return response
    try:
        for file in load_files(request):
            for path, write in PARTS[request.parameter].items():
                response.file.add(name=path, content=write(file))
    except SchemaError as problem:
        response.error = str(problem)
    return response


def main():
    request = plugin_pb2.CodeGeneratorRequest.FromString(sys.stdin.buffer.read())
    sys.stdout.buffer.write(generate(request).SerializeToString())


if __name__ == "__main__":
    main()
