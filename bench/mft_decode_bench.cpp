// Decode speed of the Media Foundation decoders: a 1280x720, 300-frame H.264 clip through MFTCodec and
// through the "MFT" video decoder (copy 0 and 2) against a bare ProcessInput/ProcessOutput loop on the
// same kind of transform in the same run, with the host ffmpeg tool's figures beside them; and a second
// of AAC through the "MFT" audio decoder against a bare loop. Windows only (the Linux build says so and ends).
int runMftDecodeBench();

int main() { return runMftDecodeBench(); }
