// The 3D viewer, loaded on first use. It shows an empty lit scene until model previews are wired in.
import { useEffect, useRef } from "react";
import { AmbientLight, DirectionalLight, PerspectiveCamera, Scene, WebGLRenderer } from "three";

export default function ModelViewer() {
    const host = useRef<HTMLDivElement>(null);
    useEffect(() => {
        const element = host.current;
        if (!element) return;
        let renderer: WebGLRenderer;
        try {
            renderer = new WebGLRenderer({ antialias: true, alpha: true });
        } catch {
            return; // no WebGL: the preview area stays empty
        }
        const scene = new Scene();
        scene.add(new AmbientLight(0xffffff, 0.6), new DirectionalLight(0xffffff, 1));
        const camera = new PerspectiveCamera(45, 1, 0.1, 100);
        renderer.setSize(element.clientWidth || 200, 160);
        element.appendChild(renderer.domElement);
        renderer.render(scene, camera);
        return () => {
            renderer.dispose();
            renderer.domElement.remove();
        };
    }, []);
    return <div ref={host} data-testid="model-viewer" className="h-40 w-full rounded-md bg-muted" />;
}
