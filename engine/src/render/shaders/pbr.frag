// The standard material's fragment shader. Compiled with PREPASS_PIPELINE
// for the depth prepass, where only the alpha discard matters.
#include "engine/pbr_functions.glsl"

#ifndef PREPASS_PIPELINE
out vec4 out_color;
#endif

void main() {
    PbrInput pbr = pbr_input_from_standard_material(gl_FrontFacing);
    pbr.material.base_color = alpha_discard(pbr.material, pbr.material.base_color);
#ifndef PREPASS_PIPELINE
    out_color = main_pass_post_lighting_processing(pbr, apply_pbr_lighting(pbr));
#endif
}
