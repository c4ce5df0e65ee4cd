// Depth of field, first half: a horizontal blur of the 512 x 512 tube picture on unit 0 whose
// width follows how far out of focus each texel is (its blue, see animByUv.vp): nothing at the
// near plane, up to a Gaussian of sigma 4.5 texels reaching 12 texels each side in the far.
// A tap counts only as far as the smaller blur of the two ends reaches: a sharp texel gathers
// nothing around it, a blurred far tube does not gather the sharp near tube in front of it
// (no halo), and a blurred tube still spreads over the ground behind it, which is farthest.
// Red and green are blurred; alpha hands the centre's blur on to the vertical pass
// (dof/blur2.fp).
#version 120

uniform sampler2D Framebuffer;

// Each tap after the centre reads two neighbouring texels at once: placed between texels k and
// k + 1 in proportion to their Gaussian weights, the linear filter returns their weighted sum,
// so the full kernel is the discrete Gaussian itself and 13 fetches cover 25 texels.
const float kTexel = 1.0 / 512.0;
const float kCentre = 0.089133;
const float kOffsets[6] = float[6](1.481490, 3.456897, 5.432513, 7.408452, 9.384821, 11.361721);
const float kWeights[6] = float[6](0.167710, 0.131416, 0.084723, 0.044937, 0.019609, 0.007039);
// A blur of 1 reaches past the last tap; a blur of 0 takes half of the first tap's pair, so
// that the sharp tubes keep an edge of about a texel, which the stretch to the screen would
// otherwise show as steps.
const float kReach = 11.5;
const float kSharpReach = 2.0;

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
        vec2 offset = vec2(kOffsets[i] * kTexel, 0.0);
        vec4 right = texture2D(Framebuffer, uv + offset);
        vec4 left = texture2D(Framebuffer, uv - offset);
        float wRight = kWeights[i] * clamp(reachOf(min(right.b, centre.b)) - kOffsets[i], 0.0, 1.0);
        float wLeft = kWeights[i] * clamp(reachOf(min(left.b, centre.b)) - kOffsets[i], 0.0, 1.0);
        sum += vec3(right.rg, 1.0) * wRight + vec3(left.rg, 1.0) * wLeft;
    }
    vec2 colour = sum.rg / sum.b;
    gl_FragColor = vec4(colour, centre.b, centre.b);
}
