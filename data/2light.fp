// The scattered figure lit per pixel by the first two lights the scene renderer switched on:
// Lambert diffuse and a Blinn-Phong highlight from each, both in the light's diffuse colour
// (the renderer sets only position and diffuse, so the GL's specular colours mean nothing
// here), on a pale plaster surface, with a little ambient and a cool rim from the second light
// so that the silhouette reads against the black background. A soft shoulder (1 - e^-kx) keeps
// where both lights add up from flattening into white.
#version 110

varying vec3 eyePosition;
varying vec3 eyeNormal;

const vec3 kSurface = vec3(0.80, 0.76, 0.71);
const vec3 kAmbient = vec3(0.05, 0.055, 0.07);
const float kShininess = 56.0;
const float kSpecular = 0.85;
const float kExposure = 1.7;
const float kRim = 0.35;

vec3 lightFrom(vec4 position, vec3 colour, vec3 n, vec3 v)
{
    // w = 0 is a direction, w = 1 a point; the renderer sets points.
    vec3 toLight = position.xyz - eyePosition * position.w;
    float distance = length(toLight);
    if (distance <= 0.0)
        return vec3(0.0);
    vec3 l = toLight / distance;
    float diffuse = max(dot(n, l), 0.0);
    vec3 h = normalize(l + v);
    float highlight = diffuse > 0.0 ? pow(max(dot(n, h), 0.0), kShininess) : 0.0;
    return colour * (kSurface * diffuse + vec3(kSpecular * highlight));
}

void main()
{
    vec3 n = normalize(eyeNormal);
    // The fragments of the figure are open shells: their inner side faces the viewer where a
    // piece has turned, and is lit as a surface facing this way.
    if (!gl_FrontFacing)
        n = -n;
    vec3 v = normalize(-eyePosition);

    vec3 colour = kAmbient * kSurface;
    colour += lightFrom(gl_LightSource[0].position, gl_LightSource[0].diffuse.rgb, n, v);
    colour += lightFrom(gl_LightSource[1].position, gl_LightSource[1].diffuse.rgb, n, v);
    float rim = pow(1.0 - max(dot(n, v), 0.0), 3.0);
    colour += kRim * rim * gl_LightSource[1].diffuse.rgb;

    gl_FragColor = vec4(vec3(1.0) - exp(-kExposure * colour), 1.0);
}
