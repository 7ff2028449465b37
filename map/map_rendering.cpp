#include "map/map_rendering.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace norvik {

bool isSoftwareOpenGL(const QString& renderer) {
    if (renderer.trimmed().isEmpty()) return true;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    }
    return false;
}

namespace {

QString openGLRenderer() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

}  // namespace

MapRendering chooseMapRendering() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
        return QQuickWindow::graphicsApi() == QSGRendererInterface::Software ? MapRendering::Software
                                                                             : MapRendering::OpenGL;
    }
    if (!isSoftwareOpenGL(openGLRenderer())) return MapRendering::OpenGL;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return MapRendering::Software;
}

}  // namespace norvik
