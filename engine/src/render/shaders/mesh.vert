// The engine's mesh vertex shader, used by every pass and material.
#define VERTEX_SHADER
#include "engine/view_types.glsl"
#include "engine/mesh_types.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 3) in vec4 in_color;
layout(location = 4) in uvec4 in_joints;
layout(location = 5) in vec4 in_weights;

uniform mat4 mesh_model;
uniform mat3 mesh_normal_matrix;

#ifdef SKINNED
// Joint palette: four RGBA32F texels per joint, the columns of
// joint world matrix x inverse bind matrix.
uniform samplerBuffer joint_matrices;
uniform int joint_offset;  // this draw's first joint in the palette
uniform int joint_count;   // this draw's joints; larger indices use the last one

mat4 joint_matrix(uint index) {
    int base = (joint_offset + min(int(index), joint_count - 1)) * 4;
    return mat4(texelFetch(joint_matrices, base), texelFetch(joint_matrices, base + 1),
                texelFetch(joint_matrices, base + 2), texelFetch(joint_matrices, base + 3));
}

mat4 skin_model() {
    return in_weights.x * joint_matrix(in_joints.x) + in_weights.y * joint_matrix(in_joints.y) +
           in_weights.z * joint_matrix(in_joints.z) + in_weights.w * joint_matrix(in_joints.w);
}
#endif

void main() {
#ifdef SKINNED
    mat4 model = skin_model();
    mat3 normal_matrix = transpose(inverse(mat3(model)));
#else
    mat4 model = mesh_model;
    mat3 normal_matrix = mesh_normal_matrix;
#endif
    vec4 world = model * vec4(in_position, 1.0);
    world_position = world.xyz;
    world_normal = normal_matrix * in_normal;
    uv = in_uv;
#ifdef VERTEX_COLORS
    vertex_color = in_color;
#endif
    gl_Position = view.view_proj * world;
}
