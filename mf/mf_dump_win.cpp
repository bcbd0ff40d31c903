/*
 * Turns an attribute store into one line of text for the debug log. dump asks an object for its
 * IMFAttributes and passes them to dumpText, which walks the items by index and prints each by its
 * variant type. extraText and writeBlob add the readings that depend on the key as well. The line
 * is built in a local stream and handed over at the end, so a failing read leaves the caller's
 * string as it was.
 */
#include "mf/mf_dump_win.h"

#include <mfapi.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/format_string.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_names.h"
#include "mf/mf_guid_win.h"
#include "zel/log.h"

namespace zel {

using Microsoft::WRL::ComPtr;

namespace {

std::string extraText(const GUID& key, const PROPVARIANT& value) {
  if (key == MF_MT_AUDIO_CHANNEL_MASK && value.vt == VT_UI4) return formatString(" (0x%x)", static_cast<unsigned>(value.ulVal));
  if (value.vt != VT_UI8) return {};
  // These keys pack two numbers into 64 bits, the first in the upper half: 1920 * 2^32 + 1080
  // prints as (1920x1080), and a rate of 30000 over 1001 as (30000:1001).
  const uint32_t high = static_cast<uint32_t>(value.uhVal.QuadPart >> 32);
  const uint32_t low = static_cast<uint32_t>(value.uhVal.QuadPart);
  if (key == MF_MT_FRAME_SIZE) return formatString(" (%dx%d)", static_cast<int>(high), static_cast<int>(low));
  if (key == MF_MT_PIXEL_ASPECT_RATIO || key == MF_MT_FRAME_RATE)
    return formatString(" (%d:%d)", static_cast<int>(high), static_cast<int>(low));
  return {};
}

void writeBlob(std::ostringstream& out, const GUID& key, const BLOB& blob) {
  out << "(" << blob.cbSize << ")";
  // One entry is two 16-byte GUIDs, so 64 bytes give two pairs. A length that is not a multiple of
  // 32 is printed as plain hex bytes instead.
  if ((key == MFT_INPUT_TYPES_Attributes || key == MFT_OUTPUT_TYPES_Attributes) && blob.cbSize % 32 == 0) {
    out << "[";
    for (ULONG i = 0; i < blob.cbSize / 32; ++i) {
      MFT_REGISTER_TYPE_INFO info;
      // Copied out because the blob is a plain byte array with no promise of the struct's
      // alignment.
      std::memcpy(&info, blob.pBlobData + i * 32, sizeof info);
      if (i) out << ",";
      out << "{" << nameOf(toMFGuid(info.guidMajorType)) << "," << nameOf(toMFGuid(info.guidSubtype)) << "}";
    }
    out << "]";
    return;
  }
  for (ULONG i = 0; i < blob.cbSize; ++i) out << formatString(" %x", blob.pBlobData[i]);
}

// The null check matters because %ls must not be given a null pointer.
std::string narrowText(const wchar_t* text) { return text ? formatString("%ls", text) : std::string(); }

}  // namespace

bool dumpText(IMFAttributes* attributes, std::string* text) {
  UINT32 count = 0;
  if (MF_FAILED(attributes->GetCount(&count), "dump")) return false;
  std::ostringstream out;
  out << count << " attributes: ";
  for (UINT32 i = 0; i < count; ++i) {
    GUID key;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (MF_FAILED(attributes->GetItemByIndex(i, &key, &value), "dump")) return false;
    out << nameOf(toMFGuid(key)) << "=";
    switch (value.vt) {
      case VT_UI4: out << value.ulVal; break;
      case VT_UI8: out << value.uhVal.QuadPart; break;
      case VT_R8: out << value.dblVal; break;
      case VT_CLSID: out << (value.puuid ? nameOf(toMFGuid(*value.puuid)) : std::string()); break;
      case VT_LPWSTR: out << narrowText(value.pwszVal); break;
      case VT_UNKNOWN: {
        ComPtr<IMFCollection> collection;
        DWORD elements = 0;
        // Only the element count of a collection is shown; an object of another kind, or a null
        // pointer, prints as IUnknown.
        if (value.punkVal && SUCCEEDED(value.punkVal->QueryInterface(IID_PPV_ARGS(&collection))) &&
            SUCCEEDED(collection->GetElementCount(&elements)))
          out << "IMFCollection[" << elements << "]";
        else
          out << "IUnknown";
        break;
      }
      // The counted byte array is repacked as a BLOB for writeBlob; an empty one gets a null
      // pointer, which is then never read.
      case VT_VECTOR | VT_UI1: writeBlob(out, key, value.caub.cElems ? BLOB{value.caub.cElems, value.caub.pElems}
                                                                       : BLOB{0, nullptr});
        break;
      default: out << "<UNKNOWN type>"; break;
    }
    out << extraText(key, value) << ", ";
    // Frees the string, array or object reference that GetItemByIndex put into value. It must come
    // after extraText, which still reads value.
    PropVariantClear(&value);
  }
  *text = out.str();
  return true;
}

void dump(IUnknown* object) {
  ComPtr<IMFAttributes> attributes;
  if (!object || MF_FAILED(object->QueryInterface(IID_PPV_ARGS(&attributes)), "dump")) return;
  std::string text;
  if (dumpText(attributes.Get(), &text)) std::clog << abi::LogLevel::Debug << text << std::endl;
}

}  // namespace zel
