// Tubes that grow out: nothing is drawn beyond the reveal front, and the last kTipSegments
// segments before it fade in. The vertex stage lit the colour and put the distance to the
// front into its alpha (0.5 at the front, 1/16 more per segment).
#version 110

const float kTipSegments = 6.0;

void main()
{
    float ahead = gl_Color.a * 16.0 - 8.0;
    if (ahead < 0.0)
        discard;
    gl_FragColor = vec4(gl_Color.rgb, min(ahead * (1.0 / kTipSegments), 1.0));
}
