// The terrain chunk's fragment shader (GLSL 330, our engine's shading language): the
// base layer from the standard material's base colour texture, then layers 2, 3 and 4
// mixed in by the red, green and blue weights of the chunk's alpha map.
//
// The chunk's texture coordinates run 0..8, one unit per cell: the layer textures repeat
// once per cell while the alpha map, sampled at uv / 8, spans the chunk once. The layers'
// own alpha plays no part; the ground is always opaque.
//
// Compiled twice: with PREPASS_PIPELINE (no colour output, no lighting) and without.
#include "engine/pbr_functions.glsl"

uniform sampler2D layer1_texture;
uniform sampler2D layer2_texture;
uniform sampler2D layer3_texture;
uniform sampler2D alpha_texture;

#ifndef PREPASS_PIPELINE
out vec4 out_color;
#endif

void main() {
    PbrInput pbr = pbr_input_from_standard_material(gl_FrontFacing);
    vec4 weights = texture(alpha_texture, uv / 8.0);
    vec3 color = pbr.material.base_color.rgb;
    color = mix(color, texture(layer1_texture, uv).rgb, weights.r);
    color = mix(color, texture(layer2_texture, uv).rgb, weights.g);
    color = mix(color, texture(layer3_texture, uv).rgb, weights.b);
    pbr.material.base_color = alpha_discard(pbr.material, vec4(color, 1.0));
#ifndef PREPASS_PIPELINE
    out_color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
#endif
}
