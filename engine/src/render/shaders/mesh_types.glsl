// What the mesh vertex shader hands to every fragment shader.
#ifdef VERTEX_SHADER
#define VARYING out
#else
#define VARYING in
#endif

VARYING vec3 world_position;
VARYING vec3 world_normal;
VARYING vec2 uv;
#ifdef VERTEX_COLORS
VARYING vec4 vertex_color;  // linear rgba
#else
#define vertex_color vec4(1.0)  // the mesh has none: white, and nothing to interpolate
#endif
