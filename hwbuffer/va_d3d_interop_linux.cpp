/*
 * Stands in for the Direct3D interop where there is none: maps answer null, and freeing a record
 * deletes it without releasing its contents.
 */
#include "hwbuffer/va_d3d_interop.h"

namespace zel::va {

bool d3dInteropAvailable() { return false; }

abi::D3D11MapResult* d3d11MapFromSharedHandle(void*, abi::MapParameter*) { return nullptr; }
abi::D3D12MapResult* d3d12MapFromExportedResource(void*, abi::MapParameter*) { return nullptr; }

void freeMapRecord(abi::D3D11MapResult* record) { delete record; }
void freeMapRecord(abi::D3D12MapResult* record) { delete record; }

}  // namespace zel::va
