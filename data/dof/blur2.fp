// Depth of field, second half: the same blur vertically over the horizontally blurred picture,
// its width from the blur the first pass handed on in alpha (dof/blur1.fp), so together they
// give a round, soft glow to the far tubes and leave the near ones sharp. Blue is taken back
// from green, which it equals in the tubes' colour. Then the grade, as this is the last pass
// before the screen: the white ground becomes a warm light grey that darkens towards the
// edges, and the red tubes deepen against it.
#version 120

uniform sampler2D Framebuffer;

// Two texels a fetch, placed by their weights (see dof/blur1.fp).
const float kTexel = 1.0 / 512.0;
const float kCentre = 0.089133;
const float kOffsets[6] = float[6](1.481490, 3.456897, 5.432513, 7.408452, 9.384821, 11.361721);
const float kWeights[6] = float[6](0.167710, 0.131416, 0.084723, 0.044937, 0.019609, 0.007039);
const float kReach = 11.5;
const float kSharpReach = 2.0;

// The ground at the centre of the screen and in its corners.
const vec3 kGroundCentre = vec3(0.90, 0.86, 0.80);
const vec3 kGroundCorner = vec3(0.34, 0.29, 0.27);
// The picture is stretched over a 4:3 screen less the letterbox (0.9 of the height), so a
// step in v is 0.675 of one in u on screen: the vignette stays round.
const vec2 kScreenAspect = vec2(1.0, 0.675);
const float kCornerDistance2 = 0.25 + 0.3375 * 0.3375;
// How far each channel is squared: fully for green and blue, where the tubes thin out
// towards the ground, less for red, which carries their shading.
const vec3 kContrast = vec3(0.6, 1.0, 1.0);

// How far a texel's blur reaches, in texels, from its stored defocus (the fourth root of it,
// see animByUv.vp). It grows with the stored value, so the smaller reach of a tap's two ends is
// the reach of the smaller stored value, and one decode a tap does.
float reachOf(float stored)
{
    float s2 = stored * stored;
    return s2 * s2 * kReach + kSharpReach;
}

void main()
{
    vec2 uv = gl_TexCoord[0].st;
    vec4 centre = texture2D(Framebuffer, uv);
    vec3 sum = vec3(centre.rg, 1.0) * kCentre;
    for (int i = 0; i < 6; ++i) {
        vec2 offset = vec2(0.0, kOffsets[i] * kTexel);
        vec4 up = texture2D(Framebuffer, uv + offset);
        vec4 down = texture2D(Framebuffer, uv - offset);
        float wUp = kWeights[i] * clamp(reachOf(min(up.a, centre.a)) - kOffsets[i], 0.0, 1.0);
        float wDown = kWeights[i] * clamp(reachOf(min(down.a, centre.a)) - kOffsets[i], 0.0, 1.0);
        sum += vec3(up.rg, 1.0) * wUp + vec3(down.rg, 1.0) * wDown;
    }
    vec3 blurred = vec3(sum.rg, sum.g) / sum.b;

    // Contrast: squaring keeps white white and pulls the tubes' thinned-out colour back
    // towards the red they were drawn in.
    vec3 c = blurred * mix(vec3(1.0), blurred, kContrast);
    vec2 d = (uv - 0.5) * kScreenAspect;
    float edge = dot(d, d) * (1.0 / kCornerDistance2);
    vec3 ground = mix(kGroundCentre, kGroundCorner, edge);
    gl_FragColor = vec4(c * ground, 1.0);
}
