// The "D3D9" and "D3D12" buffer pools against the bare Direct3D calls they wrap, in the same run (Windows,
// under Wine here): a D3D9 host map of a 1920x1080 NV12 surface against LockRect, the same copy and
// UnlockRect (goal at most 1.1 times); a D3D12 map(6) + unmap against AddRef/Release plus the same queue
// Wait (goal at most 1 µs over it).
int runD3DBufferPoolsBench();

int main() { return runD3DBufferPoolsBench(); }
