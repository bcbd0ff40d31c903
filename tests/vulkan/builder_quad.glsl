#version 440
// The quad shader the builder test hands out as the application's builder would: both stages in one text,
// the vertex stage under GLSL_STAGE_VERTEX, with the bindings of the generated shaders.
#ifdef GLSL_STAGE_VERTEX
layout(location = 0) in vec4 a_Position;
layout(location = 1) in vec2 a_TexCoords0;
layout(std140, binding = 0) uniform VertUBO {
    mat4 u_Matrix;
} vcb;
layout(location = 0) out vec2 texCoord;
void main() {
    gl_Position = vcb.u_Matrix * a_Position;
    texCoord = a_TexCoords0;
}
#else
layout(location = 0) in vec2 texCoord;
layout(std140, binding = 1) uniform FragUBO {
    mat4 u_colorMatrix;
} cb;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = cb.u_colorMatrix * vec4(texCoord, 0.25, 1.0);
}
#endif
