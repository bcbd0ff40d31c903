#!/usr/bin/env python3
"""Writes av_layouts.h and av_enums.h from the measured FFmpeg ABI tables.

Usage: gen_av_abi.py [TABLE_DIR]   (default: data/ beside this script)

Only the structure members and enums listed below are emitted. A member must keep one size in every
release that has it (AVGET reads it with one type). A member that an older minor of a release lacks gets
the avutil version from which the release has it (older minors read it as missing); one whose offset
differs between minors of a release stops the generator until a minor-aware entry is added for it.
"""
import collections
import os
import re
import sys

RELEASES = [4, 5, 6, 7, 8, 9]
# Older minors measured for a release, oldest first; the release's own table is its newest minor.
OLDER_MINORS = {4: ["4.2", "4.3"], 5: ["5.0"], 6: ["6.0"], 7: ["7.0"], 8: ["8.0"]}
HERE = os.path.dirname(os.path.abspath(__file__))

# structure -> members reached through AVGET, the accessors, the fallbacks and the per-family routines.
MEMBERS = {
    "AVBPrint": ["str", "len", "size"],
    "AVChapter": ["time_base", "start", "end", "metadata"],
    "AVClass": ["class_name", "item_name", "option", "version", "child_next"],
    "AVCodec": ["name", "type", "id", "pix_fmts", "priv_class", "sample_fmts", "supported_framerates",
                "supported_samplerates", "wrapper_name", "ch_layouts", "long_name", "capabilities",
                "channel_layouts"],
    "AVCodecContext": ["codec_type", "codec", "active_thread_type", "coded_height", "coded_width", "extradata",
                       "extradata_size", "flags", "flags2", "frame_size", "get_buffer2", "get_format", "height",
                       "hw_device_ctx", "hw_frames_ctx", "pix_fmt", "profile", "sample_fmt", "sample_rate",
                       "subtitle_header", "subtitle_header_size", "sw_pix_fmt", "thread_count", "time_base",
                       "width", "channel_layout", "channels", "ch_layout", "codec_id", "codec_tag", "bit_rate",
                       "bits_per_coded_sample", "bits_per_raw_sample", "level", "sample_aspect_ratio",
                       "color_range", "color_primaries", "color_trc", "colorspace", "pkt_timebase", "has_b_frames",
                       "block_align", "opaque"],
    "AVCodecHWConfig": ["pix_fmt", "methods", "device_type"],
    "AVCodecParameters": ["codec_type", "coded_side_data", "nb_coded_side_data", "channel_layout", "channels",
                          "ch_layout", "codec_id", "codec_tag", "extradata", "extradata_size", "format", "bit_rate",
                          "bits_per_coded_sample", "bits_per_raw_sample", "profile", "level", "width", "height",
                          "sample_aspect_ratio", "color_range", "color_primaries", "color_trc", "color_space",
                          "video_delay", "sample_rate", "block_align", "frame_size"],
    "AVCodecDescriptor": ["id", "name", "profiles", "type"],
    "AVComponentDescriptor": ["plane", "step", "offset", "shift", "depth"],
    "AVBufferRef": ["data"],
    "AVDOVIMetadata": ["header_offset", "mapping_offset", "color_offset"],
    "AVDOVIRpuDataHeader": [],
    "AVDOVIDataMapping": [],
    "AVDOVIColorMetadata": ["dm_metadata_id", "scene_refresh_flag", "ycc_to_rgb_matrix", "ycc_to_rgb_offset",
                            "rgb_to_lms_matrix", "signal_eotf"],
    "AVDictionaryEntry": ["key", "value"],
    "AVFormatContext": ["audio_codec_id", "data_codec_id", "event_flags", "flags", "interrupt_callback",
                        "metadata", "subtitle_codec_id", "video_codec_id", "iformat", "oformat", "pb", "ctx_flags",
                        "nb_streams", "streams", "start_time", "duration", "bit_rate", "nb_programs", "programs",
                        "nb_chapters", "chapters"],
    "AVFrame": ["buf", "hw_frames_ctx", "opaque", "opaque_ref", "pts", "pkt_pts", "best_effort_timestamp",
                "channel_layout", "channels", "ch_layout", "data", "linesize", "extended_data", "width", "height",
                "nb_samples", "format", "sample_aspect_ratio", "interlaced_frame", "top_field_first",
                "sample_rate", "extended_buf", "nb_extended_buf", "side_data", "nb_side_data", "flags",
                "color_range", "color_primaries", "color_trc", "colorspace", "pkt_duration", "duration", "pict_type"],
    "AVFilter": ["name", "flags"],
    "AVFilterContext": ["filter", "name", "hw_device_ctx"],
    "AVFilterGraph": ["filters", "nb_filters"],
    "AVFilterInOut": ["name", "filter_ctx", "pad_idx", "next"],
    "AVFrameSideData": ["type", "data"],
    "AVHWDeviceContext": ["hwctx"],
    "AVCUDADeviceContext": ["cuda_ctx", "stream"],
    "AVD3D11VADeviceContext": ["device"],
    "AVD3D11VAFramesContext": ["BindFlags", "MiscFlags"],
    "AVDRMFrameDescriptor": ["nb_objects", "objects", "nb_layers", "layers"],
    "AVDRMObjectDescriptor": ["fd", "size", "format_modifier"],
    "AVDRMLayerDescriptor": ["format", "nb_planes", "planes"],
    "AVDRMPlaneDescriptor": ["object_index", "offset", "pitch"],
    "AVQSVDeviceContext": ["session"],
    "AVQSVFramesContext": ["frame_type"],
    "AVVAAPIDeviceContext": ["display"],
    "AVVulkanDeviceContext": ["get_proc_addr", "inst", "phys_dev"],
    "AVHWFramesContext": ["format", "height", "hwctx", "initial_pool_size", "sw_format", "width"],
    "AVInputFormat": ["name", "flags"],
    "AVIOContext": ["bytes_read", "error", "seekable", "write_flag", "av_class", "buffer", "opaque"],
    "AVOption": ["flags"],
    "AVOutputFormat": ["name", "extensions", "mime_type", "flags"],
    "AVPacket": ["buf", "pts", "dts", "data", "size", "stream_index", "flags", "side_data", "side_data_elems",
                 "duration", "pos"],
    "AVPacketSideData": ["data", "type"],
    "AVPixFmtDescriptor": ["name", "nb_components", "log2_chroma_w", "log2_chroma_h", "flags"],
    "AVProgram": ["id", "stream_index", "nb_stream_indexes", "metadata"],
    "AVStream": ["codecpar", "disposition", "metadata", "time_base", "index", "start_time", "duration", "nb_frames",
                 "sample_aspect_ratio", "avg_frame_rate", "r_frame_rate", "side_data", "nb_side_data"],
    "AVProfile": ["profile"],
    "AVSubtitle": ["format", "start_display_time", "end_display_time", "num_rects", "rects", "pts"],
    "AVSubtitleRect": ["x", "y", "w", "h", "nb_colors", "data", "linesize", "type", "text", "ass"],
}
# Members whose size changes between releases: no AVGET type, only per-release reads with an explicit type.
SIZED_PER_RELEASE = {("AVPacketSideData", "size"), ("AVFrameSideData", "size"), ("AVBufferRef", "size"),
                     ("AVPixFmtDescriptor", "comp"), ("AVStream", "attached_pic")}
for struct, member in sorted(SIZED_PER_RELEASE):
    MEMBERS[struct].append(member)

ENUMS = ["AVMediaType", "AVPixelFormat", "AVSampleFormat", "AVCodecID", "AVPacketSideDataType",
         "AVFrameSideDataType", "AVHWDeviceType", "AVCodecConfig", "AVChannelOrder", "AVColorRange"]

VALUE_TYPES = {"AVRational", "AVChannelLayout", "AVIOInterruptCB"}
# Handles of other APIs inside FFmpeg's device records, read as untyped pointers.
FOREIGN_HANDLES = {"UINT": "uint32_t", "mfxSession": "void*", "CUcontext": "void*", "CUstream": "void*", "VADisplay": "void*", "ID3D11Device": "void",
                   "PFN_vkGetInstanceProcAddr": "void*", "VkInstance": "void*", "VkPhysicalDevice": "void*"}


def read_tsv(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    return rows[1:]


def load_layout(table_dir, name):
    layout = collections.defaultdict(dict)
    for row in read_tsv(os.path.join(table_dir, "layouts-%s.tsv" % name)):
        struct, member, offset, size, ctype = row[:5]
        layout[struct][member] = (int(offset), int(size), ctype)
    return layout


def avutil_version(table_dir, name):
    macros = {row[0]: int(row[1]) for row in read_tsv(os.path.join(table_dir, "macros-%s.tsv" % name))}
    return macros["LIBAVUTIL_VERSION_INT"]


def cpp_type(ctype, referenced):
    t = re.sub(r"\benum \w+", "int", ctype)
    t = re.sub(r"\bstruct (\w+)", r"\1", t)

    def qualify(m):
        name = m.group(0)
        if name in FOREIGN_HANDLES:
            return FOREIGN_HANDLES[name]
        if name.startswith(("AV", "Sws", "Swr")):
            if name not in VALUE_TYPES:
                referenced.add(name)
            return "avrt::" + name
        return name

    t = re.sub(r"\b[A-Za-z_]\w*\b", qualify, t)
    return re.sub(r"\s+\*", "*", t).strip()


def split_array(ctype):
    m = re.match(r"^(.*?)\[(\d+)\]$", ctype)
    return (m.group(1).strip(), int(m.group(2))) if m else (ctype, 0)


def generate_layouts(table_dir):
    layouts = {r: load_layout(table_dir, "r%d" % r) for r in RELEASES}
    older = {m: load_layout(table_dir, "r" + m) for ms in OLDER_MINORS.values() for m in ms}
    avutil = {m: avutil_version(table_dir, "r" + m) for m in older}
    avutil.update({str(r): avutil_version(table_dir, "r%d" % r) for r in RELEASES})
    win = collections.defaultdict(dict)
    for row in read_tsv(os.path.join(table_dir, "win64-diffs.tsv")):
        release, struct, member, _, _, woff, wsize = row[:7]
        win[(struct, member)][release] = (int(woff), int(wsize))

    referenced = set()
    body = []
    for struct in sorted(MEMBERS):
        body.append("struct %s {" % struct)
        body.append('  static constexpr const char* kName = "%s";' % struct)
        sizes_of = [str(layouts[r][struct]["(sizeof)"][0]) if "(sizeof)" in layouts[r][struct] else "0"
                    for r in RELEASES]
        body.append("  static constexpr int32_t kSizeof[6] = {%s};" % ", ".join(sizes_of))
        for member in MEMBERS[struct]:
            present = [(r, layouts[r][struct].get(member)) for r in RELEASES]
            rows = [(r, x) for r, x in present if x]
            if not rows:
                sys.exit("member in no release: %s.%s" % (struct, member))
            sizes = {x[1] for _, x in rows}
            per_release = (struct, member) in SIZED_PER_RELEASE
            if len(sizes) != 1 and not per_release:
                sys.exit("size differs between releases: %s.%s %s" % (struct, member, sorted(sizes)))
            since = []
            for r, x in present:
                first = 0
                minors = OLDER_MINORS.get(r, [])
                for i, m in enumerate(minors):
                    o = older[m][struct].get(member)
                    if x and o and o[0] != x[0]:
                        sys.exit("offset differs between minors %s and %d: %s.%s" % (m, r, struct, member))
                    if x and not o:
                        newer = minors[i + 1] if i + 1 < len(minors) else str(r)
                        first = avutil[newer]
                since.append(str(first))
            newest = rows[-1][1]
            element, count = split_array(newest[2])
            ctype = cpp_type(element, referenced)
            offsets = [str(x[0]) if x else "-1" for _, x in present]
            size_list = [str(x[1]) if x else "0" for _, x in present]
            # An array of a listed structure is reached as its first byte; readers step by the element's
            # kSizeof and read the elements through that structure's own layout.
            if count and element.replace("struct ", "").strip() in MEMBERS:
                count, ctype = 0, "uint8_t"
            kind = "ArrayField<%s, %d>" % (ctype, count) if count else "Field<%s>" % ctype
            if per_release:
                kind = "SizedField"
            tail = ", {%s}" % ", ".join(since) if any(v != "0" for v in since) else ""
            braces = count and not per_release
            pattern = "  static constexpr %s %s{{{%s}, {%s}%s}};" if braces else "  static constexpr %s %s{{%s}, {%s}%s};"
            line = pattern % (kind, member, ", ".join(offsets), ", ".join(size_list), tail)
            wrows = win.get((struct, member))
            if wrows:
                woffsets = [str(wrows["r%d" % r][0]) if "r%d" % r in wrows else o for r, o in zip(RELEASES, offsets)]
                body.append("#if defined(_WIN32)")
                body.append(pattern % (kind, member, ", ".join(woffsets), ", ".join(size_list), tail))
                body.append("#else")
                body.append(line)
                body.append("#endif")
            else:
                body.append(line)
        body.append("};")
        body.append("")

    with open(os.path.join(HERE, "..", "av_types.h")) as f:
        declared = set(re.findall(r"^struct (\w+)", f.read(), re.M))
    missing = sorted((referenced | set(MEMBERS)) - declared)
    if missing:
        sys.exit("declare these in ffmpeg/glue/av_types.h: %s" % ", ".join(missing))
    out = [
        "// Generated by ffmpeg/glue/abi/gen_av_abi.py from the measured FFmpeg ABI tables; do not edit.",
        "// Offsets and sizes of the members the back-end touches, for releases 4, 5, 6, 7, 8, 9 (-1: absent),",
        "// and the avutil version from which a release has a member that its older minors lack.",
        "#pragma once",
        "",
        '#include "ffmpeg/glue/abi/av_field.h"',
        '#include "ffmpeg/glue/av_types.h"',
        "",
        "namespace ffmpeg::abi::layout {",
        "",
    ]
    out += body
    oldest = [avutil[OLDER_MINORS[r][0]] if r in OLDER_MINORS else avutil[str(r)] for r in RELEASES]
    out += ["}  // namespace ffmpeg::abi::layout", "", "namespace ffmpeg::abi {", "",
            "// The avutil version of the oldest measured minor of each release 4..9: an older minor is read with",
            "// that minor's layout.",
            "inline constexpr uint32_t kOldestMeasuredAvutil[6] = {%s};" % ", ".join(str(v) for v in oldest), "",
            "// The layout table of an object's structure (AVGET finds it from the object's type)."]
    out += ["constexpr layout::%s layoutOf(const avrt::%s*) { return {}; }" % (s, s) for s in sorted(MEMBERS)]
    out += ["", "}  // namespace ffmpeg::abi", ""]
    return "\n".join(out)


def generate_enums(table_dir):
    values = {}
    for r in RELEASES:
        for row in read_tsv(os.path.join(table_dir, "enums-r%d.tsv" % r)):
            enum, name, value = row[:3]
            if enum in ENUMS:
                values.setdefault(enum, collections.OrderedDict()).setdefault(name, {})[r] = int(value)
    out = [
        "// Generated by ffmpeg/glue/abi/gen_av_abi.py from the measured FFmpeg ABI tables; do not edit.",
        "// Values of FFmpeg enumerators in releases 4, 5, 6, 7, 8, 9 (kAbsent: the release lacks the name).",
        "#pragma once",
        "",
        '#include "ffmpeg/glue/abi/av_enum_value.h"',
        "",
        "namespace ffmpeg::abi::ev {",
        "",
    ]
    for enum in ENUMS:
        out.append("// %s" % enum)
        for name, per in values[enum].items():
            vals = [str(per[r]) if r in per else "kAbsent" for r in RELEASES]
            out.append("inline constexpr EnumValue %s{\"%s\", {%s}};" % (name, name, ", ".join(vals)))
        out.append("inline constexpr const EnumValue* k%sValues[] = {%s};" %
                   (enum, ", ".join("&" + n for n in values[enum])))
        out.append("")
    out.append("}  // namespace ffmpeg::abi::ev")
    out.append("")
    return "\n".join(out)


def main():
    table_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "data")
    for name, text in (("av_layouts.h", generate_layouts(table_dir)), ("av_enums.h", generate_enums(table_dir))):
        with open(os.path.join(HERE, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
