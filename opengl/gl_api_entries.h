// The entry points of the GL function table, as X-macro lists: X(member, return type, parameters). The
// member is the entry point without its "gl"/"wgl" prefix; the common list is in resolution order.
#pragma once

// These lists are the single source for the GL function table: GLApi expands both into function
// pointer members that start as null. The common list is expanded a second time to look each entry
// up as "gl" plus its member name, so a line added here gives both the member and its lookup. A
// line in the group list gives only the member; it also needs an entry in extensionGroups(), which
// holds its full name and version or extension conditions. A name may stand in just one list,
// since a second one would declare the member twice. Parameter lists keep their own parentheses so
// that their commas don't split the macro argument.
#define ZEL_GL_COMMON_ENTRIES(X)                                                                               \
  X(GetString, const GLubyte*, (GLenum name))                                                                  \
  X(GetError, GLenum, ())                                                                                      \
  X(ActiveTexture, void, (GLenum texture))                                                                     \
  X(AttachShader, void, (GLuint program, GLuint shader))                                                       \
  X(DetachShader, void, (GLuint program, GLuint shader))                                                       \
  X(BindAttribLocation, void, (GLuint program, GLuint index, const GLchar* name))                              \
  X(BindBuffer, void, (GLenum target, GLuint buffer))                                                          \
  X(BindTexture, void, (GLenum target, GLuint texture))                                                        \
  X(BlendFuncSeparate, void, (GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha))                 \
  X(BufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))                  \
  X(BufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                        \
  X(GetBufferParameteriv, void, (GLenum target, GLenum pname, GLint* params))                                  \
  X(Clear, void, (GLbitfield mask))                                                                            \
  X(ClearColor, void, (GLclampf r, GLclampf g, GLclampf b, GLclampf a))                                        \
  X(CompileShader, void, (GLuint shader))                                                                      \
  X(CreateProgram, GLuint, ())                                                                                 \
  X(CreateShader, GLuint, (GLenum type))                                                                       \
  X(DeleteBuffers, void, (GLsizei n, const GLuint* buffers))                                                   \
  X(DeleteProgram, void, (GLuint program))                                                                     \
  X(DeleteShader, void, (GLuint shader))                                                                       \
  X(DeleteTextures, void, (GLsizei n, const GLuint* textures))                                                 \
  X(Disable, void, (GLenum cap))                                                                               \
  X(DisableVertexAttribArray, void, (GLuint index))                                                            \
  X(DrawArrays, void, (GLenum mode, GLint first, GLsizei count))                                               \
  X(DrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void* indices))                        \
  X(IsEnabled, GLboolean, (GLenum cap))                                                                        \
  X(Enable, void, (GLenum cap))                                                                                \
  X(EnableVertexAttribArray, void, (GLuint index))                                                             \
  X(Finish, void, ())                                                                                          \
  X(Flush, void, ())                                                                                           \
  X(GenBuffers, void, (GLsizei n, GLuint* buffers))                                                            \
  X(GenTextures, void, (GLsizei n, GLuint* textures))                                                          \
  X(GetAttribLocation, GLint, (GLuint program, const GLchar* name))                                            \
  X(GetBooleanv, void, (GLenum pname, GLboolean* data))                                                        \
  X(GetIntegerv, void, (GLenum pname, GLint* data))                                                            \
  X(GetProgramInfoLog, void, (GLuint program, GLsizei size, GLsizei* length, GLchar* log))                     \
  X(GetProgramiv, void, (GLuint program, GLenum pname, GLint* params))                                         \
  X(GetShaderInfoLog, void, (GLuint shader, GLsizei size, GLsizei* length, GLchar* log))                       \
  X(GetShaderiv, void, (GLuint shader, GLenum pname, GLint* params))                                           \
  X(GetShaderSource, void, (GLuint shader, GLsizei size, GLsizei* length, GLchar* source))                     \
  X(GetUniformLocation, GLint, (GLuint program, const GLchar* name))                                           \
  X(Uniform1i, void, (GLint location, GLint v0))                                                               \
  X(Uniform1f, void, (GLint location, GLfloat v0))                                                             \
  X(Uniform2f, void, (GLint location, GLfloat v0, GLfloat v1))                                                 \
  X(Uniform3f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                                     \
  X(Uniform4f, void, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))                         \
  X(Uniform1fv, void, (GLint location, GLsizei count, const GLfloat* value))                                   \
  X(Uniform2fv, void, (GLint location, GLsizei count, const GLfloat* value))                                   \
  X(Uniform3fv, void, (GLint location, GLsizei count, const GLfloat* value))                                   \
  X(Uniform4fv, void, (GLint location, GLsizei count, const GLfloat* value))                                   \
  X(Uniform1iv, void, (GLint location, GLsizei count, const GLint* value))                                     \
  X(Uniform2iv, void, (GLint location, GLsizei count, const GLint* value))                                     \
  X(Uniform3iv, void, (GLint location, GLsizei count, const GLint* value))                                     \
  X(Uniform4iv, void, (GLint location, GLsizei count, const GLint* value))                                     \
  X(UniformMatrix2fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))        \
  X(UniformMatrix3fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))        \
  X(UniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))        \
  X(LinkProgram, void, (GLuint program))                                                                       \
  X(PixelStorei, void, (GLenum pname, GLint param))                                                            \
  X(ReadPixels, void, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels))      \
  X(Scissor, void, (GLint x, GLint y, GLsizei w, GLsizei h))                                                   \
  X(ShaderSource, void, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))      \
  X(TexImage2D, void,                                                                                          \
    (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,            \
     GLenum type, const void* pixels))                                                                         \
  X(TexParameteri, void, (GLenum target, GLenum pname, GLint param))                                           \
  X(TexSubImage2D, void,                                                                                       \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,           \
     const void* pixels))                                                                                      \
  X(CompressedTexImage2D, void,                                                                                \
    (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei size,            \
     const void* data))                                                                                        \
  X(CompressedTexSubImage2D, void,                                                                             \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLsizei size,          \
     const void* data))                                                                                        \
  X(UseProgram, void, (GLuint program))                                                                        \
  X(VertexAttribPointer, void,                                                                                 \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))        \
  X(Viewport, void, (GLint x, GLint y, GLsizei w, GLsizei h))                                                  \
  X(GetStringi, const GLubyte*, (GLenum name, GLuint index))                                                   \
  X(GetTexLevelParameteriv, void, (GLenum target, GLint level, GLenum pname, GLint* params))

// Members of the extension groups that are not in the common list (the first two groups' members are).
#define ZEL_GL_GROUP_ENTRIES(X)                                                                                \
  X(GetBufferSubData, void, (GLenum target, GLintptr offset, GLsizeiptr size, void* data))                     \
  X(BindRenderbuffer, void, (GLenum target, GLuint renderbuffer))                                              \
  X(BindFramebuffer, void, (GLenum target, GLuint framebuffer))                                                \
  X(GenRenderbuffers, void, (GLsizei n, GLuint* renderbuffers))                                                \
  X(GenFramebuffers, void, (GLsizei n, GLuint* framebuffers))                                                  \
  X(DeleteFramebuffers, void, (GLsizei n, const GLuint* framebuffers))                                         \
  X(DeleteRenderbuffers, void, (GLsizei n, const GLuint* renderbuffers))                                       \
  X(CheckFramebufferStatus, GLenum, (GLenum target))                                                           \
  X(FramebufferRenderbuffer, void, (GLenum target, GLenum attachment, GLenum rbTarget, GLuint renderbuffer))   \
  X(FramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum texTarget, GLuint texture, GLint l)) \
  X(GetFramebufferAttachmentParameteriv, void, (GLenum target, GLenum attachment, GLenum pname, GLint* p))     \
  X(GetRenderbufferParameteriv, void, (GLenum target, GLenum pname, GLint* params))                            \
  X(RenderbufferStorage, void, (GLenum target, GLenum internal, GLsizei w, GLsizei h))                         \
  X(MapBuffer, void*, (GLenum target, GLenum access))                                                          \
  X(UnmapBuffer, GLboolean, (GLenum target))                                                                   \
  X(EGLImageTargetTexture2DOES, void, (GLenum target, GLeglImageOES image))                                    \
  X(EGLImageTargetTexStorageEXT, void, (GLenum target, GLeglImageOES image, const GLint* attribs))             \
  X(EGLImageTargetTextureStorageEXT, void, (GLuint texture, GLeglImageOES image, const GLint* attribs))        \
  X(GenVertexArrays, void, (GLsizei n, GLuint* arrays))                                                        \
  X(BindVertexArray, void, (GLuint array))                                                                     \
  X(DeleteVertexArrays, void, (GLsizei n, const GLuint* arrays))                                               \
  X(TexStorage2D, void, (GLenum target, GLsizei levels, GLenum internal, GLsizei w, GLsizei h))                \
  X(MapBufferRange, void*, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access))             \
  X(RenderbufferStorageMultisample, void, (GLenum target, GLsizei samples, GLenum internal, GLsizei w, GLsizei h)) \
  X(BlitFramebuffer, void,                                                                                     \
    (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask,  \
     GLenum filter))                                                                                           \
  X(DiscardFramebuffer, void, (GLenum target, GLsizei count, const GLenum* attachments))                       \
  X(InvalidateFramebuffer, void, (GLenum target, GLsizei count, const GLenum* attachments))                    \
  X(GenQueries, void, (GLsizei n, GLuint* ids))                                                                \
  X(DeleteQueries, void, (GLsizei n, const GLuint* ids))                                                       \
  X(BeginQuery, void, (GLenum target, GLuint id))                                                              \
  X(EndQuery, void, (GLenum target))                                                                           \
  X(IsQuery, GLboolean, (GLuint id))                                                                           \
  X(GetQueryObjectuiv, void, (GLuint id, GLenum pname, GLuint* params))                                        \
  X(GetQueryObjectui64v, void, (GLuint id, GLenum pname, GLuint64* params))                                    \
  X(DXSetResourceShareHandleNV, int, (void* object, void* shareHandle))                                        \
  X(DXOpenDeviceNV, void*, (void* device))                                                                     \
  X(DXCloseDeviceNV, int, (void* device))                                                                      \
  X(DXRegisterObjectNV, void*, (void* device, void* object, GLuint name, GLenum type, GLenum access))          \
  X(DXUnregisterObjectNV, int, (void* device, void* object))                                                   \
  X(DXObjectAccessNV, int, (void* object, GLenum access))                                                      \
  X(DXLockObjectsNV, int, (void* device, GLint count, void** objects))                                         \
  X(DXUnlockObjectsNV, int, (void* device, GLint count, void** objects))                                       \
  X(GetUniformIndices, void, (GLuint program, GLsizei count, const GLchar* const* names, GLuint* indices))     \
  X(GetActiveUniformsiv, void, (GLuint program, GLsizei count, const GLuint* indices, GLenum pname, GLint* p)) \
  X(GetUniformBlockIndex, GLuint, (GLuint program, const GLchar* name))                                        \
  X(GetActiveUniformBlockiv, void, (GLuint program, GLuint index, GLenum pname, GLint* params))                \
  X(GetActiveUniformBlockName, void, (GLuint program, GLuint index, GLsizei size, GLsizei* length, GLchar* n)) \
  X(UniformBlockBinding, void, (GLuint program, GLuint index, GLuint binding))                                 \
  X(BindBufferRange, void, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size))     \
  X(BindBufferBase, void, (GLenum target, GLuint index, GLuint buffer))                                        \
  X(DebugMessageCallback, void, (GLDEBUGPROC callback, const void* userParam))
