// The standard material's parameters and the per-fragment input of the
// physically based lighting, shared by the standard shader and by
// material extensions that replace the fragment shader.

// material.flags bits
#define MATERIAL_FLAG_BASE_COLOR_TEXTURE 1
#define MATERIAL_FLAG_UNLIT 2
#define MATERIAL_FLAG_FOG_ENABLED 4
#define MATERIAL_FLAG_DOUBLE_SIDED 8
#define MATERIAL_FLAG_ALPHA_MODE_SHIFT 8
#define MATERIAL_FLAG_ALPHA_MODE_MASK 0x700

#define ALPHA_MODE_OPAQUE 0
#define ALPHA_MODE_MASK 1
#define ALPHA_MODE_BLEND 2
#define ALPHA_MODE_ADD 3
#define ALPHA_MODE_MULTIPLY 4

struct StandardMaterial {
    vec4 base_color;             // linear rgba
    float perceptual_roughness;
    float metallic;
    float reflectance;
    float alpha_cutoff;
    int flags;
};

uniform StandardMaterial material;
uniform sampler2D base_color_texture;

struct PbrInput {
    StandardMaterial material;   // base_color already multiplied by texture and vertex colour
    vec3 world_position;
    vec3 world_normal;           // normalised, flipped for back faces of double-sided materials
    vec3 V;                      // normalised direction from the fragment to the camera
    bool front_facing;
};

int material_alpha_mode(StandardMaterial m) {
    return (m.flags & MATERIAL_FLAG_ALPHA_MODE_MASK) >> MATERIAL_FLAG_ALPHA_MODE_SHIFT;
}
