// What the mesh vertex shader hands to every fragment shader.
#ifdef VERTEX_SHADER
#define VARYING out
#else
#define VARYING in
#endif

VARYING vec3 world_position;
VARYING vec3 world_normal;
VARYING vec2 uv;
VARYING vec4 vertex_color;  // linear rgba, white when the mesh has none
