// The ground of a tile near the camera: up to four texture layers a chunk, blended by the chunk's alpha maps
// at the textures' own resolution. The weights are the bake's: layer k > 0 by its alpha, layer 0 by what is
// left, all divided by their sum; each texture repeats eight times across a chunk.
shader_type spatial;

uniform sampler2DArray layers : source_color, filter_linear_mipmap_anisotropic, repeat_enable;
// Per chunk the layers' indices into `layers` in r, g, b, a (a byte each; 255: no layer).
uniform sampler2D layer_indices : filter_nearest;
// Per chunk 64 × 64 alpha cells of layers 1, 2 and 3 in r, g, b.
uniform sampler2D alpha : filter_nearest;
uniform vec2 corner;
uniform float tile_yards = 533.33333;

const float CHUNKS = 16.0;
const float CELLS = 64.0;
const float REPEATS = 8.0;

varying vec2 tile_uv;

void vertex() {
	tile_uv = ((MODEL_MATRIX * vec4(VERTEX, 1.0)).xz - corner) / tile_yards;
}

// The alpha of a point read bilinearly between the cells of its own chunk only: a neighbour's layers are others.
vec3 chunk_alpha(vec2 uv) {
	vec2 chunk = floor(clamp(uv, 0.0, 0.999999) * CHUNKS);
	vec2 local = clamp(uv * CHUNKS * CELLS - chunk * CELLS - 0.5, vec2(0.0), vec2(CELLS - 1.0));
	ivec2 base = ivec2(chunk * CELLS);
	ivec2 i0 = ivec2(floor(local));
	ivec2 i1 = min(i0 + 1, ivec2(int(CELLS) - 1));
	vec2 f = local - vec2(i0);
	vec3 a = texelFetch(alpha, base + i0, 0).rgb;
	vec3 b = texelFetch(alpha, base + ivec2(i1.x, i0.y), 0).rgb;
	vec3 c = texelFetch(alpha, base + ivec2(i0.x, i1.y), 0).rgb;
	vec3 d = texelFetch(alpha, base + i1, 0).rgb;
	return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

void fragment() {
	vec2 uv = clamp(tile_uv, 0.0, 0.999999);
	vec4 ids = texelFetch(layer_indices, ivec2(floor(uv * CHUNKS)), 0) * 255.0;
	vec3 a = chunk_alpha(uv);
	vec4 weight = vec4(0.0, a);
	weight.x = max(0.0, 1.0 - a.r - a.g - a.b);
	weight *= step(ids, vec4(254.5));
	float total = max(weight.x + weight.y + weight.z + weight.w, 1e-4);
	vec2 repeat_uv = uv * CHUNKS * REPEATS;
	vec3 colour = vec3(0.0);
	for (int k = 0; k < 4; k++) {
		if (weight[k] > 0.0) {
			colour += texture(layers, vec3(repeat_uv, ids[k])).rgb * weight[k];
		}
	}
	ALBEDO = colour / total;
	ROUGHNESS = 0.95;
}
