#pragma once
// Awkward credits for the clients grid tests, each its own JSON text written
// by hand so that the text itself (escapes, blanks, number forms, repeated
// keys) is what is tested. (Kept out of the test source: the meta-object
// compiler does not read raw string literals.)
#include <QStringList>

inline QStringList awkwardCredits()
{
    return {
        // Plain, as the demo server writes them.
        R"j({"nom_ruta":"Ruta Norte","cod_ruta":"101","nom":"Ana María Peña","dni":"1023456789","entrega":1500000,"sald":1725000,"arrayEstado":{"cod_state":1,"msj_state":"Al día","color":"#4CAF50","color2":"#FFFFFF"}})j",
        // Markup characters in every text, names at and over the cuts.
        R"j({"nom_ruta":"<b>&\"'>Sur","dni":"12345678901","nom":"<script>&amp;\"'Núñez","entrega":"1<2","sald":"a&b","arrayEstado":{"color":"red","color2":"black"}})j",
        R"j({"nom_ruta":"0123456789","dni":"0123456789","nom":"01234567890123456789","entrega":0,"sald":-250,"arrayEstado":{"color":"#fff"}})j",
        R"j({"nom_ruta":"01234567890","dni":"ñññññññññññ","nom":"012345678901234567890","entrega":7,"sald":8})j",
        // Characters outside the basic plane, raw and escaped; escapes of
        // every kind.
        R"j({"nom_ruta":"😀😀😀😀😀😀😀😀😀😀😀","dni":"\u00e9\u00E9\/\\","nom":"\ud83d\ude00 tab\there\nline \"q\" \u003cb\u003e","entrega":1,"sald":2,"arrayEstado":{"color":"rgba(50,180,229, 0.5)","color2":"hsl(120, 50%, 40%)"}})j",
        // Blanks between every token.
        R"j( {	"nom" : "Pedro" ,  "nom_ruta" : "Centro" , "dni" : "77" ,	"entrega" : 12 , "sald" : 13 , "arrayEstado" : { "color" : "#FFEB3B" , "color2" : "#212121" } 	} )j",
        // Missing fields, a state that is not an object, colours that are
        // not colour values, an empty object.
        R"j({"nom":"Sin ruta"})j",
        R"j({})j",
        R"j({"nom_ruta":"X","nom":"Lista","arrayEstado":["#fff","#000"],"entrega":1,"sald":1})j",
        R"j({"nom":"Colores malos","arrayEstado":{"color":"red; background: url(x)","color2":"\"><b>"},"entrega":1,"sald":1})j",
        R"j({"nom":"Estado nulo","arrayEstado":null,"entrega":null,"sald":true,"dni":false})j",
        // Numbers of every form: fractions, exponents, minus zero, more
        // digits than a double holds, numbers where a text goes.
        R"j({"nom":"Fracción","entrega":1200.5,"sald":-0.25,"dni":1023456789})j",
        R"j({"nom":"Exponente","entrega":1e3,"sald":2.5E-2,"dni":-0})j",
        R"j({"nom":"Grande","entrega":123456789012345678,"sald":9007199254740993,"nom_ruta":1234567890123})j",
        R"j({"nom":"Color número","arrayEstado":{"color":255,"color2":0.5},"entrega":-7,"sald":0.0})j",
        // Lists and objects where a text goes; deep nesting elsewhere.
        R"j({"nom":["a","b"],"dni":{"x":1},"entrega":[],"sald":{},"extra":[[[[{"a":[1,2,{"b":null}]}]]]]})j",
        // Escaped keys, repeated keys, a lone surrogate, an unknown escape.
        R"j({"n\u006fm":"Clave escapada","entrega":1,"sald":2})j",
        R"j({"nom":"Primero","nom":"Segundo","entrega":1,"sald":2})j",
        R"j({"nom":"Estado doble","arrayEstado":{"color":"red","color":"blue"},"arrayEstado":{"color2":"black"}})j",
        R"j({"nom":"Suelta \ud800 sola","entrega":1,"sald":2})j",
        R"j({"nom":"Raro \a","entrega":1,"sald":2})j",
        // Texts whose Base64 holds "+", "/" and "=".
        R"j({"nom":"???>>>~~~","dni":"ÿÿÿ","entrega":1,"sald":2})j",
        R"j({"nom":"ü?>","entrega":11,"sald":22,"nota":"x"})j",
    };
}
