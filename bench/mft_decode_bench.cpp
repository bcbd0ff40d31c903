// Decode speed of the Media Foundation transform base: a 1280x720, 300-frame H.264 clip through MFTCodec
// against a bare ProcessInput/ProcessOutput loop on the same kind of transform in the same run, with the
// host ffmpeg tool's figures beside them. Windows only (the Linux build says so and ends).
int runMftDecodeBench();

int main() { return runMftDecodeBench(); }
