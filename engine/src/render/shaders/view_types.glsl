// Per-view data shared by every draw of one camera: matrices, lights, fog,
// exposure and tonemapping. Filled once per view into uniform block 0.
#define MAX_DIRECTIONAL_LIGHTS 4

layout(std140) uniform View {
    mat4 view_proj;
    vec4 camera_position;          // xyz world position
    vec4 ambient_light;            // rgb = linear colour x brightness
    vec4 fog_color;                // linear rgba
    vec4 fog_directional_color;    // linear rgba
    vec4 fog_params;               // start, end, directional exponent, falloff (0 off, 1 linear)
    vec4 exposure_params;          // exposure multiplier, tonemapping (0 none, 1 aces)
    vec4 light_directions[MAX_DIRECTIONAL_LIGHTS];  // xyz: direction towards the light
    vec4 light_colors[MAX_DIRECTIONAL_LIGHTS];      // rgb: linear colour x illuminance (lux)
    ivec4 light_count;
} view;
