#!/usr/bin/env python3
# Writes vk_entries.h (the entry list of the loader table) and vk_forwarders.cpp (one forwarding definition
# per entry) from the prototypes of the Vulkan headers: every Vulkan 1.0 command plus
# vkEnumerateInstanceVersion, the loader-level commands first.
#   python3 vulkan/make_forwarders.py [/usr/include/vulkan/vulkan_core.h]
import os
import re
import sys

header = sys.argv[1] if len(sys.argv) > 1 else "/usr/include/vulkan/vulkan_core.h"
text = open(header).read()
prototype = re.compile(r"VKAPI_ATTR\s+(.+?)\s+VKAPI_CALL\s+(vk\w+)\(([^;]*?)\);", re.S)


def commands(section):
    start = text.index("#define %s 1" % section)
    end = text.index("#define ", start + 20)
    end = text.index("#define VK_VERSION_1_1 1") if section == "VK_VERSION_1_0" else end
    return [(m.group(2), m.group(1).strip(), " ".join(m.group(3).split()))
            for m in prototype.finditer(text, start, end)]


core = commands("VK_VERSION_1_0")
everything = {name: (ret, args) for name, ret, args in core}
for m in prototype.finditer(text):
    everything.setdefault(m.group(2), (m.group(1).strip(), " ".join(m.group(3).split())))
first = ["vkGetInstanceProcAddr", "vkEnumerateInstanceVersion", "vkEnumerateInstanceExtensionProperties",
         "vkEnumerateInstanceLayerProperties", "vkCreateInstance", "vkDestroyInstance", "vkGetDeviceProcAddr"]
names = first + [name for name, _, _ in core if name not in first]
assert len(names) == 138, len(names)
assert names[-1] == "vkCmdExecuteCommands", names[-1]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "vk_entries.h"), "w") as out:
    out.write("// The entries of the Vulkan loader table, in table order (made by make_forwarders.py).\n")
    out.write("// ZEL_VK_ENTRY(name) is defined by the includer.\n")
    for name in names:
        out.write("ZEL_VK_ENTRY(%s)\n" % name)

with open(os.path.join(here, "vk_forwarders.cpp"), "w") as out:
    out.write("// The core Vulkan commands under their own names, each forwarding to its loader table entry (made by\n"
              "// make_forwarders.py). They keep the library's hidden visibility: exported, they would interpose the\n"
              "// loader's own definitions in the process.\n")
    out.write('#include "vulkan/vk_loader.h"\n\n')
    out.write('extern "C" {\n\n')
    for name in names:
        ret, args = everything[name]
        params = [] if args == "void" else [a.strip() for a in args.split(",")]
        argnames = [re.findall(r"(\w+)(?:\[\w*\])?$", p)[0] for p in params]
        body = "zel::vulkanEntries().%s(%s)" % (name, ", ".join(argnames))
        line = "VKAPI_ATTR %s VKAPI_CALL %s(%s) {" % (ret, name, args)
        if len(line) > 120:
            line = "VKAPI_ATTR %s VKAPI_CALL %s(\n    %s) {" % (ret, name, ",\n    ".join(params))
        out.write(line + "\n")
        statement = "  %s%s;" % ("" if ret == "void" else "return ", body)
        if len(statement) > 120:
            statement = "  %szel::vulkanEntries().%s(\n      %s);" % ("" if ret == "void" else "return ", name,
                                                                 ",\n      ".join(argnames))
        out.write(statement + "\n}\n\n")
    out.write('}  // extern "C"\n')
