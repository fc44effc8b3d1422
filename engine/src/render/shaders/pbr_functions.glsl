// The standard material's building blocks: material input, alpha discard,
// lighting and the main pass's post-lighting step (fog, exposure's
// tonemapping, blend-mode output). Custom fragment shaders include this and
// call the pieces they keep.
#include "engine/view_types.glsl"
#include "engine/mesh_types.glsl"
#include "engine/pbr_types.glsl"

const float PI = 3.141592653589793;

PbrInput pbr_input_from_standard_material(bool is_front) {
    PbrInput pbr;
    pbr.material = material;
    vec4 color = material.base_color * vertex_color;
    if ((material.flags & MATERIAL_FLAG_BASE_COLOR_TEXTURE) != 0) {
        color *= texture(base_color_texture, uv);
    }
    pbr.material.base_color = color;
    pbr.world_position = world_position;
    vec3 n = length(world_normal) > 0.0 ? normalize(world_normal) : vec3(0.0, 1.0, 0.0);
    if ((material.flags & MATERIAL_FLAG_DOUBLE_SIDED) != 0 && !is_front) {
        n = -n;
    }
    pbr.world_normal = n;
    pbr.V = normalize(view.camera_position.xyz - world_position);
    pbr.front_facing = is_front;
    return pbr;
}

// Opaque output is forced to alpha 1; masked fragments below the cutoff are dropped.
vec4 alpha_discard(StandardMaterial m, vec4 color) {
    vec4 result = color;
    int mode = material_alpha_mode(m);
    if (mode == ALPHA_MODE_OPAQUE) {
        result.a = 1.0;
    } else if (mode == ALPHA_MODE_MASK) {
        if (result.a < m.alpha_cutoff) {
            discard;
        }
        result.a = 1.0;
    }
    return result;
}

#ifndef PREPASS_PIPELINE

float D_GGX(float roughness, float NoH) {
    float one_minus = 1.0 - NoH * NoH;
    float a = NoH * roughness;
    float k = roughness / (one_minus + a * a);
    return k * k * (1.0 / PI);
}

float V_SmithGGXCorrelated(float roughness, float NoV, float NoL) {
    float a2 = roughness * roughness;
    float lambda_v = NoL * sqrt((NoV - a2 * NoV) * NoV + a2);
    float lambda_l = NoV * sqrt((NoL - a2 * NoL) * NoL + a2);
    return 0.5 / (lambda_v + lambda_l);
}

vec3 F_Schlick(vec3 f0, float f90, float VoH) {
    return f0 + (f90 - f0) * pow(1.0 - VoH, 5.0);
}

float F_Schlick1(float f0, float f90, float VoH) {
    return f0 + (f90 - f0) * pow(1.0 - VoH, 5.0);
}

float Fd_Burley(float roughness, float NoV, float NoL, float LoH) {
    float f90 = 0.5 + 2.0 * roughness * LoH * LoH;
    float light_scatter = F_Schlick1(1.0, f90, NoL);
    float view_scatter = F_Schlick1(1.0, f90, NoV);
    return light_scatter * view_scatter * (1.0 / PI);
}

// Split-sum environment BRDF approximation (Karis), used for the ambient term.
vec2 F_AB(float perceptual_roughness, float NoV) {
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = perceptual_roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * NoV)) * r.x + r.y;
    return vec2(-1.04, 1.04) * a004 + r.zw;
}

vec3 env_brdf_approx(vec3 f0, vec2 f_ab) {
    return f0 * f_ab.x + f_ab.y;
}

// Directional and ambient light in physical units, scaled by the camera's
// exposure. Unlit materials return their base colour unchanged.
vec4 apply_pbr_lighting(PbrInput pbr) {
    vec4 base = pbr.material.base_color;
    if ((pbr.material.flags & MATERIAL_FLAG_UNLIT) != 0) {
        return base;
    }
    float perceptual_roughness = clamp(pbr.material.perceptual_roughness, 0.089, 1.0);
    float roughness = perceptual_roughness * perceptual_roughness;
    float metallic = clamp(pbr.material.metallic, 0.0, 1.0);
    float reflectance = pbr.material.reflectance;
    vec3 N = pbr.world_normal;
    vec3 V = pbr.V;
    float NoV = max(dot(N, V), 0.0001);
    vec3 f0 = 0.16 * reflectance * reflectance * (1.0 - metallic) + base.rgb * metallic;
    vec3 diffuse_color = base.rgb * (1.0 - metallic);

    vec3 direct = vec3(0.0);
    for (int i = 0; i < view.light_count.x && i < MAX_DIRECTIONAL_LIGHTS; ++i) {
        vec3 L = normalize(view.light_directions[i].xyz);
        vec3 H = normalize(L + V);
        float NoL = clamp(dot(N, L), 0.0, 1.0);
        float NoH = clamp(dot(N, H), 0.0, 1.0);
        float LoH = clamp(dot(L, H), 0.0, 1.0);
        vec3 specular = D_GGX(roughness, NoH) * V_SmithGGXCorrelated(roughness, NoV, NoL) *
                        F_Schlick(f0, 1.0, LoH);
        vec3 diffuse = diffuse_color * Fd_Burley(roughness, NoV, NoL, LoH);
        direct += (diffuse + specular) * view.light_colors[i].rgb * NoL;
    }

    vec3 diffuse_ambient = env_brdf_approx(diffuse_color, F_AB(1.0, NoV));
    vec3 specular_ambient = env_brdf_approx(f0, F_AB(perceptual_roughness, NoV));
    vec3 indirect = (diffuse_ambient + specular_ambient) * view.ambient_light.rgb;

    return vec4((direct + indirect) * view.exposure_params.x, base.a);
}

vec3 tonemap_aces_fitted(vec3 color) {
    const mat3 input_matrix = mat3(0.59719, 0.07600, 0.02840,
                                   0.35458, 0.90834, 0.13383,
                                   0.04823, 0.01566, 0.83777);
    const mat3 output_matrix = mat3(1.60475, -0.10208, -0.00327,
                                    -0.53108, 1.10813, -0.07276,
                                    -0.07367, -0.00605, 1.07602);
    vec3 v = input_matrix * color;
    vec3 a = v * (v + 0.0245786) - 0.000090537;
    vec3 b = v * (0.983729 * v + 0.4329510) + 0.238081;
    return clamp(output_matrix * (a / b), 0.0, 1.0);
}

vec4 apply_fog(PbrInput pbr, vec4 color) {
    vec3 to_fragment = pbr.world_position - view.camera_position.xyz;
    float distance = length(to_fragment);
    vec4 fog = view.fog_color;
    vec3 dir = distance > 0.0 ? to_fragment / distance : vec3(0.0);
    vec3 scattering = vec3(0.0);
    for (int i = 0; i < view.light_count.x && i < MAX_DIRECTIONAL_LIGHTS; ++i) {
        float amount = pow(max(dot(dir, normalize(view.light_directions[i].xyz)), 0.0),
                           view.fog_params.z);
        scattering += amount * view.light_colors[i].rgb * view.exposure_params.x;
    }
    fog.rgb += scattering * view.fog_directional_color.rgb * view.fog_directional_color.a;
    int mode = material_alpha_mode(pbr.material);
    if (mode == ALPHA_MODE_ADD) {
        fog = vec4(0.0, 0.0, 0.0, fog.a);  // additive light fades out into the fog
    } else if (mode == ALPHA_MODE_MULTIPLY) {
        fog = vec4(1.0, 1.0, 1.0, fog.a);  // multiplicative tint fades to no change
    }
    float start = view.fog_params.x;
    float end = view.fog_params.y;
    float t = end > start ? clamp((distance - start) / (end - start), 0.0, 1.0)
                          : (distance >= end ? 1.0 : 0.0);
    return vec4(mix(color.rgb, fog.rgb, t * fog.a), color.a);
}

// Fog, tonemapping and the alpha handling the blend state expects.
vec4 main_pass_post_lighting_processing(PbrInput pbr, vec4 color) {
    vec4 result = color;
    if ((pbr.material.flags & MATERIAL_FLAG_FOG_ENABLED) != 0 && view.fog_params.w > 0.5) {
        result = apply_fog(pbr, result);
    }
    if (view.exposure_params.y > 0.5) {
        result.rgb = tonemap_aces_fitted(result.rgb);
    }
    int mode = material_alpha_mode(pbr.material);
    if (mode == ALPHA_MODE_ADD) {
        result = vec4(result.rgb * result.a, 0.0);
    } else if (mode == ALPHA_MODE_MULTIPLY) {
        result = vec4(result.rgb * result.a, result.a);
    }
    return result;
}

#endif
